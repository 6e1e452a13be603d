// Holders for the process-wide service objects of the foundation (the logger, the named
// directories, the application stopwatch) and of the controller. A singleton is the object
// itself: code calls the global directly (`BaseLogger.Log(...)`), there is no accessor.
#pragma once

namespace Base {

// Base without data that forbids copying and moving.
class Noncopyable {
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;

public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;
    Noncopyable(Noncopyable&&) = delete;
    Noncopyable& operator=(Noncopyable&&) = delete;
};

// Base without data that forbids copying but keeps moving.
class NoncopyableMovable {
protected:
    NoncopyableMovable() = default;
    ~NoncopyableMovable() = default;

public:
    NoncopyableMovable(const NoncopyableMovable&) = delete;
    NoncopyableMovable& operator=(const NoncopyableMovable&) = delete;
    NoncopyableMovable(NoncopyableMovable&&) = default;
    NoncopyableMovable& operator=(NoncopyableMovable&&) = default;
};

// One global instance of T. Adds no field and no virtual function of its own.
template <typename T>
class Singleton : public T, public Noncopyable {
public:
    Singleton() = default;
    ~Singleton() = default;
};

}  // namespace Base
