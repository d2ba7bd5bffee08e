// The failure of the ncnn model reader: a model file that cannot be read, is
// damaged, or describes something this reader does not support. what() names
// the file, the line or byte offset where it can, and what is wrong. Callers
// turn it into their own error (the model service reports it as an engine
// error).
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::ncnn {

class NcnnFormatError : public std::runtime_error {
public:
    explicit NcnnFormatError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velmora::ncnn
