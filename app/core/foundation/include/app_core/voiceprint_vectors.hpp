#pragma once
// The embeddings a voiceprint is matched by.
#include <type_traits>
#include <vector>

namespace app_core::state {

// Every embedding of a voiceprint: its `vectors` in order, then the older single `vector` when not empty.
template <class Voiceprint>
auto all_vectors(const Voiceprint& vp) {
    std::vector<const std::remove_cvref_t<decltype(vp.vector)>*> out;
    out.reserve(vp.vectors.size() + 1);
    for (const auto& v : vp.vectors) out.push_back(&v);
    if (!vp.vector.empty()) out.push_back(&vp.vector);
    return out;
}

}  // namespace app_core::state
