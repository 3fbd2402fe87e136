#pragma once
// Memory that holds a secret (a passphrase, a derived key, a decrypted plaintext) is overwritten
// with zeros before it is given back, also when a growing string moves to a larger buffer.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vault {

// Overwrites memory in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size);

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// A text or byte string whose every buffer, the inline one included, is wiped when it is dropped,
// replaced or moved from.
class Secret {
public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    Secret() = default;
    explicit Secret(std::string_view text) : s_(text.data(), text.size()) {}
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
    void resize(std::size_t n) { s_.resize(n); }
    void append(std::string_view more) { s_.append(more.data(), more.size()); }
    // Wipes the whole buffer, inline or on the heap, and leaves the secret empty.
    void clear() noexcept {
        wipe(s_.data(), s_.capacity());
        s_.clear();
    }

    bool operator==(const Secret& other) const { return view() == other.view(); }

private:
    Storage s_;
};

// The 32-byte AES-256 key derived from a passphrase; wiped when it goes out of scope.
class DerivedKey {
public:
    static constexpr std::size_t SIZE = 32;
    DerivedKey() = default;
    DerivedKey(const DerivedKey&) = delete;
    DerivedKey& operator=(const DerivedKey&) = delete;
    DerivedKey(DerivedKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), SIZE); }
    DerivedKey& operator=(DerivedKey&&) = delete;
    ~DerivedKey() { wipe(bytes_.data(), SIZE); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return SIZE; }

private:
    std::array<unsigned char, SIZE> bytes_{};
};

}  // namespace vault
