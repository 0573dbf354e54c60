#pragma once

#include <QtGlobal>

namespace klipta {

// The process-wide instance of T, as a view of an object that the
// application's composition root owns: the root installs the object when it
// has built it and removes it again (install(nullptr)) before destroying it.
// Code that runs inside the application reaches it through T::shared();
// everything else gets its objects injected. Main thread only.
template <typename T>
class SharedInstance {
public:
    static void install(T* instance) { instance_ = instance; }
    // Null before the root installed one and after it removed it.
    static T* get() { return instance_; }
    // The installed instance; asking before there is one is a fault of the
    // caller, not a condition to handle.
    static T& require(const char* what) {
        if (instance_ == nullptr) {
            qFatal("%s::shared() was used before the application built it", what);
        }
        return *instance_;
    }

private:
    inline static T* instance_ = nullptr;
};

}  // namespace klipta
