// Bounded payload builder and reply reader shared by every command family.
//
// A Payload never writes past its capacity: an append that does not fit marks it failed, and the
// family refuses the command before anything is sent. A ReplyReader never reads past the reply:
// a short reply is malformed, never an out-of-bounds read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/bytes.h"

namespace kr {

template <size_t N>
class Payload {
public:
    Payload& u8(int v) {
        if (Room(1)) buf_[len_++] = Lo8(v);
        return *this;
    }
    Payload& be16(int v) { return u8(v >> 8).u8(v); }
    Payload& le16(int v) { return u8(v).u8(v >> 8); }
    Payload& be32(uint32_t v) { return be16(static_cast<int>(v >> 16)).be16(static_cast<int>(v)); }
    Payload& le32(uint32_t v) { return le16(static_cast<int>(v)).le16(static_cast<int>(v >> 16)); }
    Payload& bytes(const uint8_t* p, size_t n) {
        if (n == 0) return *this;
        if (p == nullptr) {
            ok_ = false;
            return *this;
        }
        if (Room(n)) {
            std::memcpy(buf_ + len_, p, n);
            len_ += n;
        }
        return *this;
    }
    Payload& fill(size_t n, uint8_t v) {
        if (Room(n)) {
            std::memset(buf_ + len_, v, n);
            len_ += n;
        }
        return *this;
    }
    // False once anything did not fit (or a null buffer was given with a non-zero length).
    explicit operator bool() const { return ok_; }
    const uint8_t* data() const { return buf_; }
    int size() const { return static_cast<int>(len_); }
    static constexpr size_t capacity() { return N; }

private:
    bool Room(size_t n) {
        if (!ok_ || n > N - len_) ok_ = false;
        return ok_;
    }
    uint8_t buf_[N];
    size_t len_ = 0;
    bool ok_ = true;
};

class ReplyReader {
public:
    ReplyReader(const uint8_t* data, int length)
        : p_(data), n_(length > 0 ? static_cast<size_t>(length) : 0) {}
    // True when at least n more bytes remain.
    bool need(size_t n) const { return n <= n_ - pos_; }
    size_t remaining() const { return n_ - pos_; }
    const uint8_t* here() const { return p_ + pos_; }
    // The readers below require need() to have been checked; they never step past the end.
    uint8_t u8() { return need(1) ? p_[pos_++] : 0; }
    uint16_t be16() { return Take(2) ? Be16(p_ + pos_ - 2) : 0; }
    uint16_t le16() { return Take(2) ? Le16(p_ + pos_ - 2) : 0; }
    uint32_t be32() { return Take(4) ? Be32(p_ + pos_ - 4) : 0; }
    uint32_t le32() { return Take(4) ? Le32(p_ + pos_ - 4) : 0; }
    void copy(uint8_t* out, size_t n) {
        if (!need(n)) return;
        if (n) std::memcpy(out, p_ + pos_, n);
        pos_ += n;
    }
    void skip(size_t n) { pos_ += need(n) ? n : remaining(); }

private:
    bool Take(size_t n) {
        if (!need(n)) return false;
        pos_ += n;
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace kr
