#include "voxseg/clustering/ahc.hpp"

#include <cblas.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace voxseg::clustering::ahc {
namespace {

typedef float Vec4 __attribute__((vector_size(16)));

std::size_t condensed_index(std::size_t n, std::size_t i, std::size_t j) { return i * (2 * n - i - 1) / 2 + (j - i - 1); }

// Binary min-heap over the rows' lower bounds, addressable by row so a bound can move either way.
class Heap {
public:
    explicit Heap(const std::vector<double>& keys) : keys_(keys), pos_(keys.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i) heap_.push_back(i), pos_[i] = i;
        for (std::size_t i = heap_.size() / 2; i-- > 0;) down(i);
    }
    std::size_t top() const { return heap_.front(); }
    bool empty() const { return heap_.empty(); }
    void update(std::size_t row) {
        up(pos_[row]);
        down(pos_[row]);
    }
    void remove(std::size_t row) {
        const std::size_t at = pos_[row];
        swap(at, heap_.size() - 1);
        heap_.pop_back();
        if (at < heap_.size()) {
            up(at);
            down(at);
        }
    }

private:
    // Ties go to the lower row, so equal distances merge in a fixed order; NaN sorts first so the
    // order stays total.
    static double key(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }
    bool less(std::size_t a, std::size_t b) const {
        const double ka = key(keys_[heap_[a]]), kb = key(keys_[heap_[b]]);
        return ka < kb || (ka == kb && heap_[a] < heap_[b]);
    }
    void swap(std::size_t a, std::size_t b) {
        std::swap(heap_[a], heap_[b]);
        pos_[heap_[a]] = a;
        pos_[heap_[b]] = b;
    }
    void up(std::size_t i) {
        while (i > 0 && less(i, (i - 1) / 2)) swap(i, (i - 1) / 2), i = (i - 1) / 2;
    }
    void down(std::size_t i) {
        while (true) {
            std::size_t m = i;
            const std::size_t l = 2 * i + 1, r = l + 1;
            if (l < heap_.size() && less(l, m)) m = l;
            if (r < heap_.size() && less(r, m)) m = r;
            if (m == i) return;
            swap(i, m);
            i = m;
        }
    }
    const std::vector<double>& keys_;
    std::vector<std::size_t> heap_, pos_;
};

}  // namespace

std::vector<double> squared_distances(const Array2& train) {
    const std::size_t n = train.rows, dim = train.cols;
    constexpr std::size_t LANES = 16;
    const std::size_t blocks = (n + LANES - 1) / LANES;
    // Normalised rows in blocks of sixteen, each block stored component-major, so that sixteen
    // pairs accumulate side by side from one contiguous run of memory.
    std::vector<float> unit(n * dim), blocked(blocks * dim * LANES, 0.0f);
    for (std::size_t r = 0; r < n; ++r) {
        const auto row = train.row(r);
        const float s = cblas_sdot(static_cast<int>(dim), row.data(), 1, row.data(), 1);
        const float len = s > 0 ? std::sqrt(s) : 1.0f;
        for (std::size_t c = 0; c < dim; ++c) {
            const float v = s > 0 ? row[c] / len : row[c];
            unit[r * dim + c] = v;
            blocked[((r / LANES) * dim + c) * LANES + r % LANES] = v;
        }
    }
    const auto one_pair = [&](std::size_t i, std::size_t j) {
        float acc = 0;
        for (std::size_t c = 0; c < dim; ++c) {
            const float diff = unit[i * dim + c] - unit[j * dim + c];
            acc += diff * diff;
        }
        const double dist = std::sqrt(acc);
        return dist * dist;
    };
    std::vector<double> out;
    out.reserve(n * (n - 1) / 2);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const float* a = unit.data() + i * dim;
        std::size_t j = i + 1;
        for (; j < n && j % LANES != 0; ++j) out.push_back(one_pair(i, j));
        for (; j + LANES <= n; j += LANES) {
            // Each lane sums the components of its own pair in order.
            Vec4 acc[4] = {};
            const float* block = blocked.data() + (j / LANES) * dim * LANES;
            for (std::size_t c = 0; c < dim; ++c) {
                const Vec4 ac = {a[c], a[c], a[c], a[c]};
                for (std::size_t v = 0; v < 4; ++v) {
                    Vec4 b;
                    std::memcpy(&b, block + c * LANES + 4 * v, sizeof b);
                    const Vec4 diff = ac - b;
                    acc[v] += diff * diff;
                }
            }
            for (std::size_t l = 0; l < LANES; ++l) {
                const double dist = std::sqrt(acc[l / 4][l % 4]);
                out.push_back(dist * dist);
            }
        }
        for (; j < n; ++j) out.push_back(one_pair(i, j));
    }
    return out;
}

std::vector<Step> linkage_centroid(std::vector<double>& d, std::size_t n) {
    std::vector<Step> steps;
    if (n < 2) return steps;
    steps.reserve(n - 1);
    const auto at = [&](std::size_t i, std::size_t j) -> double& {
        return i < j ? d[condensed_index(n, i, j)] : d[condensed_index(n, j, i)];
    };
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Active slots are a doubly linked list; a merged cluster lives on in the slot of its larger member.
    std::vector<std::size_t> next(n + 1), prev(n + 1), id(n), size(n, 1);
    for (std::size_t i = 0; i < n; ++i) next[i] = i + 1, prev[i + 1] = i, id[i] = i;
    std::size_t first = 0;
    const auto unlink = [&](std::size_t s) {
        if (s == first)
            first = next[s];
        else
            next[prev[s]] = next[s];
        prev[next[s]] = prev[s];
    };
    // Candidate nearest neighbour among later active slots, with a lower bound of its distance.
    std::vector<std::size_t> nn(n, n);
    std::vector<double> mindist(n, INF);
    const auto rescan = [&](std::size_t i) {
        mindist[i] = INF;
        nn[i] = n;
        for (std::size_t j = next[i]; j < n; j = next[j]) {
            const double v = at(i, j);
            if (v < mindist[i] || nn[i] == n) mindist[i] = v, nn[i] = j;
        }
    };
    for (std::size_t i = 0; i + 1 < n; ++i) rescan(i);
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    Heap heap(mindist);  // the last slot has no later neighbour: its bound stays infinite

    for (std::size_t step = 0; step + 1 < n; ++step) {
        // A stale candidate (its distance changed since it was found) is refreshed until the top is exact.
        std::size_t a = heap.top();
        while (nn[a] == n || !same(mindist[a], at(a, nn[a]))) {
            rescan(a);
            heap.update(a);
            a = heap.top();
        }
        const std::size_t b = nn[a];
        const double dab = mindist[a];
        const double na = static_cast<double>(size[a]), nb = static_cast<double>(size[b]), nab = na + nb;
        steps.push_back({std::min(id[a], id[b]), std::max(id[a], id[b]), static_cast<float>(std::sqrt(dab)), size[a] + size[b]});

        heap.remove(a);
        unlink(a);
        // The new cluster takes slot b.
        for (std::size_t x = first; x < n; x = next[x]) {
            if (x == b) continue;
            double& dbx = at(b, x);
            dbx = (na * at(a, x) + nb * dbx) / nab - na * nb * dab / (nab * nab);
        }
        size[b] = size[a] + size[b];
        id[b] = n + step;
        for (std::size_t x = first; x < b; x = next[x]) {
            if (nn[x] == a) nn[x] = b;  // its distance to b is compared below or found stale when popped
            if (at(x, b) < mindist[x]) {
                mindist[x] = at(x, b);
                nn[x] = b;
                heap.update(x);
            }
        }
        rescan(b);
        heap.update(b);
    }
    return steps;
}

void label_subtree(std::size_t node, std::size_t n, const std::vector<Step>& steps, std::vector<std::uint64_t>& labels,
                   std::uint64_t label) {
    // Depth-first with an explicit stack: a chain of thousands of merges must not exhaust the call stack.
    std::vector<std::size_t> stack{node};
    while (!stack.empty()) {
        const std::size_t v = stack.back();
        stack.pop_back();
        if (v < n) {
            labels[v] = label;
            continue;
        }
        stack.push_back(steps[v - n].second);
        stack.push_back(steps[v - n].first);
    }
}

void cut(std::size_t node, std::size_t n, float threshold, const std::vector<Step>& steps, const std::vector<float>& heights,
         std::vector<std::uint64_t>& labels, std::uint64_t& next_label) {
    std::vector<std::size_t> stack{node};
    while (!stack.empty()) {
        const std::size_t v = stack.back();
        stack.pop_back();
        if (v < n) {
            labels[v] = next_label++;
        } else if (threshold >= heights[v]) {
            label_subtree(v, n, steps, labels, next_label++);
        } else {
            stack.push_back(steps[v - n].second);
            stack.push_back(steps[v - n].first);
        }
    }
}

std::vector<std::uint64_t> cluster(const Array2& train, float threshold) {
    const std::size_t n = train.rows;
    if (n == 0) return {};
    if (n == 1) return {0};
    auto d = squared_distances(train);
    const auto steps = linkage_centroid(d, n);
    std::vector<double>().swap(d);
    std::vector<float> heights(2 * n - 1, std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < steps.size(); ++i) heights[n + i] = steps[i].dissimilarity;
    std::vector<std::uint64_t> labels(n, NO_LABEL);
    std::uint64_t next_label = 0;
    cut(2 * n - 2, n, threshold, steps, heights, labels, next_label);
    return labels;
}

}  // namespace voxseg::clustering::ahc
