/*
 * Bridges libvips' custom target signals to a small state machine that edits the front of a JPEG
 * stream on its way to a descriptor. Chunks collect in head_ until the scan finds the head
 * complete; the edited head and any surplus bytes are then written, and later chunks pass straight
 * through. Both callbacks receive before touching the object and publish afterwards, pairing with
 * the constructing thread's publish in target() and its receive in the destructor.
 */
#include "imaging/codec/JpegMetadataTarget.h"

#include <cerrno>
#include <string_view>

#include "imaging/detail/JpegHead.h"
#include "imaging/detail/ThreadHandOver.h"
#include "imaging/detail/WholeFile.h"
#include "imaging/metadata/MetadataWriter.h"

namespace velmora {

namespace {

// The head holds tables, the colour profile and metadata segments of at
// most 64 KB each; a head longer than this is not one our encoder writes.
constexpr std::size_t longestHead = std::size_t(16) << 20;

gint64 onWrite(VipsTargetCustom*, const void* data, gint64 length, void* self) {
    detail::ThreadHandOver::receive();
    const bool ok = length >= 0 &&
                    static_cast<JpegMetadataTarget*>(self)->write(static_cast<const char*>(data), std::size_t(length));
    detail::ThreadHandOver::publish();
    return ok ? length : -1;
}

// Catches a stream that ends with its head still held back: every write was accepted, yet
// headWritten_ is false.
int onEnd(VipsTargetCustom*, void* self) {
    detail::ThreadHandOver::receive();
    const bool ok = static_cast<JpegMetadataTarget*>(self)->succeeded();
    detail::ThreadHandOver::publish();
    return ok ? 0 : -1;
}

}  // namespace

// The dictionary is kept by reference and must outlive this object; the descriptor is never closed
// here.
JpegMetadataTarget::JpegMetadataTarget(int fd, const PropertyDictionary& properties, std::stop_token stop)
    : fd_(fd), properties_(properties), stop_(std::move(stop)) {}

// The encoder has finished with the target, whether it succeeded or not.
JpegMetadataTarget::~JpegMetadataTarget() { detail::ThreadHandOver::receive(); }

vips::VTarget JpegMetadataTarget::target() {
    VipsTargetCustom* custom = vips_target_custom_new();
    g_signal_connect(custom, "write", G_CALLBACK(onWrite), this);
    g_signal_connect(custom, "end", G_CALLBACK(onEnd), this);
    detail::ThreadHandOver::publish();  // this object goes to libvips' writing thread
    return vips::VTarget(VIPS_TARGET(custom));
}

bool JpegMetadataTarget::write(const char* data, std::size_t size) {
    // Failure is sticky: after a stop, later chunks are refused too, and writeError_ stays 0.
    if (stop_.stop_requested()) failed_ = true;
    if (failed_) return false;
    if (headWritten_) {
        failed_ = !detail::WholeFile::writeAll(fd_, data, size);
        if (failed_) writeError_ = errno;
        return !failed_;
    }
    head_.append(data, size);
    const auto scan = detail::JpegHead::scan(head_);
    using Result = detail::JpegHead::Scan::Result;
    if (scan.result == Result::incomplete && head_.size() <= longestHead) return true;
    // Assume failure until both writes succeed, so each early return below leaves the target
    // failed.
    failed_ = true;
    if (scan.result != Result::complete) return false;

    const std::string_view head = std::string_view(head_).substr(0, scan.length);
    const auto edited = Metadata::rewriteJpegHead(head, scan.scanHeaderLength, properties_);
    if (!edited) return false;
    // The chunk completing the head may run past it: with 5000 bytes held and a 700-byte head,
    // 4300 follow unchanged.
    const std::string_view rest = std::string_view(head_).substr(scan.length);
    if (!detail::WholeFile::writeAll(fd_, edited->data(), edited->size()) ||
        !detail::WholeFile::writeAll(fd_, rest.data(), rest.size())) {
        writeError_ = errno;
        return false;
    }
    std::string().swap(head_);
    headWritten_ = true;
    failed_ = false;
    return true;
}

}  // namespace velmora
