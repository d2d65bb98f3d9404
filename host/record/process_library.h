// A shared library that a recording loads when it first needs it (dlopen), kept for the life of
// the process (its coders may run on other threads), and its functions found by name. The
// first thing that fails is kept, in words, as the reason the library cannot serve.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace host {

class ProcessLibrary {
  public:
    // Opens `name` with dlopen's `flags`, unless `error` tells of a failure already (a library
    // it needs); on failure `error` says why.
    ProcessLibrary(const char* name, int flags, std::string& error)
        : name_(name), handle_(error.empty() ? dlopen(name, flags) : nullptr), error_(error) {
        if (handle_ == nullptr && error_.empty()) {
            const char* why = dlerror();
            error_ = why != nullptr ? why : std::string("cannot load ") + name;
        }
    }
    bool Loaded() const { return handle_ != nullptr; }
    // Sets `function` to the library's `symbol`, or says that it has none.
    template <typename F>
    void Find(F& function, const char* symbol) {
        function = handle_ != nullptr
                       ? reinterpret_cast<std::remove_reference_t<F>>(dlsym(handle_, symbol))
                       : nullptr;
        if (function == nullptr && error_.empty())
            error_ = std::string(name_) + " has no " + symbol;
    }

  private:
    const char* name_;
    void* handle_;
    std::string& error_;
};

}  // namespace host
