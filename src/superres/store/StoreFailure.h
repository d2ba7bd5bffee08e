// A failure of the model store or of a model download. what() is a short
// user-facing reason that starts in lower case and has no final full stop,
// because the views put it after their own words ("The download did not
// finish: " …).
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

class StoreFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora
