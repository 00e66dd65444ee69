#pragma once
// Message digests behind one interface; CHash does the buffering, counting and
// padding so each algorithm only supplies its initial values and transform.

#include <cstddef>
#include <cstdint>

class IHash {
public:
    virtual ~IHash() = default;
    virtual void Init() = 0;
    virtual void Update(const void* data, std::uint64_t length) = 0;
    virtual void Final() = 0;
    virtual void GetDigest(void* out) = 0;
    virtual std::uint64_t GetDigestSize() = 0;
    // XOR-folds the digest to length bytes: byte i goes to position i mod length.
    virtual void FoldDigest(void* out, std::uint64_t length);
    virtual bool Compare(const void* value);
    virtual bool CompareFolded(const void* value, std::uint64_t length);
};

class CHash : public IHash {
public:
    CHash(void* state, std::uint64_t stateSize, std::uint8_t* block, std::uint64_t blockSize);

    void Update(const void* data, std::uint64_t length) override;
    std::uint64_t GetDigestSize() override { return m_stateSize; }
    virtual void Reset(const void* initialState);
    virtual void Transform() = 0;

protected:
    // Pads with 0x80 and zeros up to blockSize - width, then appends the field.
    void PadAndAppend(const std::uint8_t* lengthField, std::size_t width);
    // Length fields, encoded from the byte count before any padding.
    void FinalLengthBE64();
    void FinalLengthLE64();
    void FinalLengthBE128();
    void FinalLengthBE256();

    void* m_state;
    std::uint8_t* m_block;
    std::uint64_t m_stateSize;
    std::uint64_t m_blockSize;
    std::uint64_t m_buffered;
    std::uint64_t m_total;
};
