#pragma once
// The writers' file stream: opened for the system form of an engine path,
// removed again when anything written to it failed.

#include <cstdio>
#include <string>

class CWriteStream {
public:
    explicit CWriteStream(const char16_t* path);
    ~CWriteStream();
    CWriteStream(const CWriteStream&) = delete;
    CWriteStream& operator=(const CWriteStream&) = delete;

    std::FILE* Get() const { return m_file; }
    bool Write(const void* data, std::size_t size);
    // Closes the stream; removes the file unless ok and the close succeeded.
    bool Finish(bool ok);

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
};
