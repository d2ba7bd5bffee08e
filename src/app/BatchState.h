// The progress record of one batch run (a plain value; equal when every
// field is equal). Its Q_PROPERTYs are what the batch panel reads.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace velmora {

struct BatchState {
    Q_GADGET
    Q_PROPERTY(int total MEMBER total)
    Q_PROPERTY(int done MEMBER done)
    Q_PROPERTY(int failed MEMBER failed)
    Q_PROPERTY(QString current MEMBER current)
    Q_PROPERTY(double currentProgress MEMBER currentProgress)
    Q_PROPERTY(bool running MEMBER running)
    Q_PROPERTY(bool cancelled MEMBER cancelled)
    Q_PROPERTY(QString destination MEMBER destination)
    Q_PROPERTY(QStringList savedFiles MEMBER savedFiles)
    Q_PROPERTY(QVariant lastError READ lastErrorValue)
    Q_PROPERTY(double fraction READ fraction)

public:
    int total = 0;
    int done = 0;
    int failed = 0;
    QString current;  // the name of the picture being processed; empty when none
    double currentProgress = 0;
    bool running = false;
    bool cancelled = false;
    QString destination;  // "“folder”" or "Pictures › Velmora"
    std::optional<QString> lastError;
    QStringList savedFiles;  // full paths of the copies made so far, in order

    // The message of the most recent failure, or an invalid value.
    QVariant lastErrorValue() const { return lastError ? QVariant(*lastError) : QVariant(); }
    // The whole run's fraction done: (done + failed, plus the current
    // picture's progress while running) ÷ total, at most 1; 1 for no pictures.
    double fraction() const;

    friend bool operator==(const BatchState&, const BatchState&) = default;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::BatchState)
