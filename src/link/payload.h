// SPDX-License-Identifier: MIT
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

// Payload bytes that are keys, passwords, PINs or PSCs: the frame trace prints them as "**".
class Secrets {
  public:
    void add(size_t start, size_t length) {
        if (length == 0) return;
        if (count_ == kMax) {
            // Out of spans: the last one grows to cover this one too (more is hidden, never less).
            Span& last = spans_[kMax - 1];
            last.length = start + length - last.start;
            return;
        }
        spans_[count_++] = {start, length};
    }
    bool covers(size_t i) const {
        for (int k = 0; k < count_; ++k)
            if (i >= spans_[k].start && i - spans_[k].start < spans_[k].length) return true;
        return false;
    }
    bool empty() const { return count_ == 0; }

  private:
    static constexpr int kMax = 4;
    struct Span {
        size_t start, length;
    };
    Span spans_[kMax]{};
    int count_ = 0;
};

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
    // Bytes that the trace must not show (a key, a password, a PIN).
    Payload& secret(const uint8_t* p, size_t n) {
        const size_t at = len_;
        bytes(p, n);
        if (ok_) secrets_.add(at, n);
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
    const Secrets& secrets() const { return secrets_; }

  private:
    bool Room(size_t n) {
        if (!ok_ || n > N - len_) ok_ = false;
        return ok_;
    }
    uint8_t buf_[N];
    size_t len_ = 0;
    bool ok_ = true;
    Secrets secrets_;
};

// Marks the last reply malformed in the error channel: `have` data bytes where `wanted` are read.
void ReplyTooShort(size_t have, size_t wanted);
// Marks the last reply malformed: `count` data bytes for a buffer of `room`.
void ReplyTooLong(size_t count, size_t room);

// Where reply data go: a buffer and its size. An array brings its size along; a pointer needs its
// size said, so no copy from a reply can be handed an output of unknown size. Data that do not
// fit are a malformed reply: nothing is copied and the error channel says so.
class Out {
  public:
    template <size_t N>
    Out(uint8_t (&a)[N]) : p_(a), cap_(N) {}  // NOLINT(google-explicit-constructor)
    Out(uint8_t* p, size_t size) : p_(p), cap_(p ? size : 0) {}

    uint8_t* data() const { return p_; }
    size_t size() const { return cap_; }
    // The part after the first n bytes (empty when n reaches the end).
    Out After(size_t n) const { return n < cap_ ? Out(p_ + n, cap_ - n) : Out(nullptr, 0); }
    // Copies n bytes from src: false, with nothing copied, when they do not fit.
    [[nodiscard]] bool Put(const uint8_t* src, size_t n) const {
        if (n > cap_) {
            ReplyTooLong(n, cap_);
            return false;
        }
        if (n) std::memcpy(p_, src, n);
        return true;
    }

  private:
    uint8_t* p_;
    size_t cap_;
};

// An output the exports' null check looks at.
inline bool IsNullOutput(const Out& o) { return o.data() == nullptr; }

class ReplyReader {
  public:
    ReplyReader(const uint8_t* data, int length)
        : p_(data), n_(length > 0 ? static_cast<size_t>(length) : 0) {}
    // True when at least n more bytes remain.
    bool has(size_t n) const { return n <= n_ - pos_; }
    // As has(); a reply that falls short is malformed, and the error channel says so.
    bool need(size_t n) const {
        if (has(n)) return true;
        ReplyTooShort(n_, pos_ + n);
        return false;
    }
    size_t remaining() const { return n_ - pos_; }
    const uint8_t* here() const { return p_ + pos_; }
    // The readers below require need() to have been checked; they never step past the end.
    uint8_t u8() { return has(1) ? p_[pos_++] : 0; }
    uint16_t be16() { return Take(2) ? Be16(p_ + pos_ - 2) : 0; }
    uint16_t le16() { return Take(2) ? Le16(p_ + pos_ - 2) : 0; }
    uint32_t be32() { return Take(4) ? Be32(p_ + pos_ - 4) : 0; }
    uint32_t le32() { return Take(4) ? Le32(p_ + pos_ - 4) : 0; }
    // Copies the next n bytes to out: false when fewer remain or they do not fit out.
    [[nodiscard]] bool copy(const Out& out, size_t n) {
        if (!has(n)) {
            ReplyTooShort(n_, pos_ + n);
            return false;
        }
        if (!out.Put(p_ + pos_, n)) return false;
        pos_ += n;
        return true;
    }
    void skip(size_t n) { pos_ += has(n) ? n : remaining(); }

  private:
    bool Take(size_t n) {
        if (!has(n)) return false;
        pos_ += n;
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace kr
