#pragma once

// Frees a buffer made with new[] and clears the pointer.
template <class T>
void SafeDelete(T*& buffer) {
    if (buffer != nullptr) {
        delete[] buffer;
        buffer = nullptr;
    }
}
