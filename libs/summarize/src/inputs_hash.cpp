/*
 * Computes a SHA-256 fingerprint of what a summary was made from: transcript, notes, tags, style,
 * provider and model. The pieces are streamed into one digest in a fixed order with labels between
 * them, then written as lower-case hex. Session id and title are left out, so changing them does
 * not change the hash.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "summarize/inputs.hpp"

namespace summarize {
namespace {

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    Sha256& operator<<(std::string_view bytes) {
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
        return *this;
    }
    // Finishes the digest, so it may be called once and only after the last piece. SHA-256 gives
    // 32 bytes, hence 64 characters.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &length);
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // The high half comes first: byte 0xA5 becomes "a5".
            out += DIGITS[digest[i] >> 4];
            out += DIGITS[digest[i] & 0x0F];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace

std::string compute_source_inputs_hash(const SummaryInputs& inputs, std::string_view provider, std::string_view model) {
    // The length is explicit because a view made from the bare literal would stop at the NUL and
    // be empty.
    constexpr std::string_view NUL("\0", 1);
    std::vector<const PromptTag*> tags;
    // Pointers are sorted so that the caller's tags are neither copied nor reordered. Tags with
    // the same name keep their session order, so between those the order still counts.
    for (const auto& t : inputs.tags) tags.push_back(&t);
    // Byte order of the names, so that the tags' order in the session does not matter.
    std::stable_sort(tags.begin(), tags.end(), [](const PromptTag* a, const PromptTag* b) { return a->name < b->name; });

    Sha256 sha;
    // Labels and NULs mark where a field ends, so transcript "ab" with empty notes differs from
    // "a" with notes "b". Changing a label, a separator or the order changes the hash of unchanged
    // inputs, and stored hashes would no longer match.
    sha << "transcript:" << inputs.transcript << NUL << "notes:" << inputs.notes << NUL << "tags:";
    for (const auto* t : tags) sha << t->name << "=" << t->directive << "#" << t->vocabulary << ";";
    sha << NUL << "style_envelope:" << (inputs.style_envelope == records::PromptOutput::classic ? "classic" : "sectioned");
    sha << NUL << "style_directive:" << inputs.style_directive;
    sha << NUL << "provider:" << provider;
    sha << NUL << "model:" << model;
    return sha.hex();
}

}  // namespace summarize
