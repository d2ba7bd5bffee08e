// The on-device super-resolution model service: which factors the model
// offers, the state it is in, and fetching it into the model store.
//
// State: the model's files live in the model store (ModelStore::standard(),
// read from the environment on each call). Besides them this process keeps,
// per store folder, the download running now (with its fraction) and the
// reason of the last failed one. modelState() answers, in this order:
// unsupported when nativeFactors() is empty; downloading(fraction) while a
// download into the store runs in this process; ready when the store holds
// the intact model; failed(reason) after a failed download; else
// downloadNeeded.
//
// Errors: nothing here throws.
// Threads: every function may be called from any thread. downloadModel()
// blocks its caller until the download ends: call it on a background thread.
// Its progress function is called on the thread that runs the download.
// Cancellation: the stop token given to downloadModel() stops the download it
// started (the call then returns downloadNeeded); a call that joined another
// one's download just stops waiting and returns downloading(fraction).
#pragma once

#include "core/ModelState.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora::SuperResolution {

// {4} when the network can run on this computer (an x86-64 processor with at
// least AVX2, as oneDNN reports it), else empty.
std::vector<std::int64_t> nativeFactors();

ModelState modelState();

// The precision the network runs in on this computer with the installed
// model, and why ("int8: …"); empty when the model is not installed or
// cannot be read.
std::string networkPrecision();

// Whether downloadModel() would install the model from this program's own
// installation, which carries the model's files (no network): no source is
// named in $VELMORA_MODEL_SOURCE and the files are beside the program.
bool modelShipped();

using Progress = std::function<void(double fraction)>;

// Fetches the model into the store when it is not there, reporting the
// fraction done about twice a second. Returns ready (at once and without
// progress when the model is already installed), failed(reason),
// unsupported, or downloadNeeded when stopped. A call made while another one
// downloads into the same store joins it: it gets its progress and its
// result instead of starting a second download.
ModelState downloadModel(const Progress& progress = {}, std::stop_token stop = {});

}  // namespace velmora::SuperResolution
