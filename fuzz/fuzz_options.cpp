// The command line parser: the input is the arguments, separated by NUL bytes.
#include "host/common/Options.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser reads arguments from index 1, so index 0 needs a program name or the first fuzzed
    // argument would be skipped.
    std::vector<std::string> args{"tonefall"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // A NUL ends an argument, so two in a row give an empty one; the last argument needs no NUL.
    if (!current.empty())
        args.push_back(current);
    std::vector<const char*> argv;
    // The pointers are taken only once args has stopped growing, because a push_back could move
    // the strings.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    host::Options options;
    std::string error;
    host::parseOptions(static_cast<int>(args.size()), argv.data(), options, error);
    return 0;
}
