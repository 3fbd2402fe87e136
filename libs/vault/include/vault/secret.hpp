#pragma once
// Memory that holds a secret (a passphrase, a derived key, a decrypted plaintext) lives in pages
// kept out of core dumps (guarded_allocate) and is overwritten with zeros before it is given back,
// also when a growing string moves to a larger buffer.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vault/dump_guard.hpp"

namespace vault {

// Overwrites memory in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size);

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(guarded_allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { guarded_release(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// A text or byte string whose every buffer is wiped when it is dropped, replaced or moved from. Its
// characters are always in guarded memory, never in the string's inline buffer.
class Secret {
public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    Secret() = default;
    explicit Secret(std::string_view text) {
        reserve(text.size());
        s_.assign(text.data(), text.size());
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : s_(std::move(other.s_)) { other.clear(); }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            clear();
            s_ = std::move(other.s_);
            other.clear();
        }
        return *this;
    }
    ~Secret() { clear(); }

    // Copies are explicit so that every copy of a secret is visible in the code.
    Secret clone() const { return Secret(view()); }

    std::string_view view() const { return {s_.data(), s_.size()}; }
    const char* data() const { return s_.data(); }
    char* data() { return s_.data(); }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    void resize(std::size_t n) {
        reserve(n);
        s_.resize(n);
    }
    void append(std::string_view more) {
        reserve(s_.size() + more.size());
        s_.append(more.data(), more.size());
    }
    // Wipes the whole buffer, inline or on the heap, and leaves the secret empty.
    void clear() noexcept {
        wipe(s_.data(), s_.capacity());
        s_.clear();
    }

    bool operator==(const Secret& other) const { return view() == other.view(); }

private:
    // Past the inline buffer's capacity, so that even a short secret lands in guarded memory.
    static constexpr std::size_t MIN_CAPACITY = 16;
    void reserve(std::size_t n) {
        if (n < MIN_CAPACITY) n = MIN_CAPACITY;
        if (n > s_.capacity()) s_.reserve(n);
    }

    Storage s_;
};

// The 32-byte AES-256 key derived from a passphrase, in guarded memory; wiped when it goes out of
// scope. A moved-from key holds nothing.
class DerivedKey {
public:
    static constexpr std::size_t SIZE = 32;
    DerivedKey() : bytes_(static_cast<unsigned char*>(guarded_allocate(SIZE))) {}
    DerivedKey(const DerivedKey&) = delete;
    DerivedKey& operator=(const DerivedKey&) = delete;
    DerivedKey(DerivedKey&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
    DerivedKey& operator=(DerivedKey&&) = delete;
    ~DerivedKey() { guarded_release(bytes_, SIZE); }

    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }
    static constexpr std::size_t size() { return SIZE; }

private:
    unsigned char* bytes_;
};

}  // namespace vault
