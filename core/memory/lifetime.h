#pragma once
// CLifetime and lifetime_ptr: how an object that others borrow tells them it
// is gone. An object kept by plain pointer elsewhere (a drawable that effects
// and waits name, an effect runner that waits and managers lend each other)
// carries a CLifetime; a borrower keeps a lifetime_ptr, which reads null from
// the moment the object is destroyed. So a borrower never calls into freed
// memory, and can end what it does for the object as when the object ends.
//
// The token is counted by std::shared_ptr, so an object may end on any
// thread; watches are taken and read where the borrowers run (the game
// thread).

#include <memory>

class CLifetime {
public:
    CLifetime() : m_token(std::make_shared<char>(0)) {}
    // A copy is another object, with a life of its own.
    CLifetime(const CLifetime&) : CLifetime() {}
    CLifetime& operator=(const CLifetime&) { return *this; }
    ~CLifetime() = default;

    std::weak_ptr<const void> Watch() const { return m_token; }

private:
    std::shared_ptr<const char> m_token;
};

// A borrowed T that knows when T is gone; T names its CLifetime with
// GetLifetime().
template <class T> class lifetime_ptr {
public:
    lifetime_ptr() = default;
    explicit lifetime_ptr(T* object) : m_object(object) {
        if (object != nullptr)
            m_watch = object->GetLifetime().Watch();
    }

    // Null when none was given or it is gone.
    T* Get() const { return m_object != nullptr && !m_watch.expired() ? m_object : nullptr; }
    // One was given and has ended since.
    bool IsGone() const { return m_object != nullptr && m_watch.expired(); }

private:
    T* m_object = nullptr;
    std::weak_ptr<const void> m_watch;
};
