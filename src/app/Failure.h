// How the application model's background work catches what it throws, in
// one place: an EnhanceError keeps its kind and message; any other standard
// exception (out of memory, say) is a failure of no particular kind with its
// text. Plain values, any thread.
#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <utility>

#include "core/EnhanceError.h"

namespace velmora {

struct Failure {
    std::optional<EnhanceError::Kind> kind;  // none for other exceptions
    QString message;

    bool cancelled() const { return kind == EnhanceError::Kind::cancelled; }
    // The picture itself cannot be opened (damaged, or too large to decode).
    bool unopened() const { return kind == EnhanceError::Kind::unreadable || kind == EnhanceError::Kind::tooLarge; }
};

// Runs `work`; gives what it threw as a Failure, or nothing when it returned.
template <typename Work>
std::optional<Failure> failureOf(Work&& work) {
    try {
        std::forward<Work>(work)();
        return std::nullopt;
    } catch (const EnhanceError& error) {
        return Failure{error.kind(), QString::fromStdString(error.message())};
    } catch (const std::exception& error) {
        return Failure{std::nullopt, QString::fromUtf8(error.what())};
    }
}

}  // namespace velmora
