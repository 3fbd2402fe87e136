#pragma once
// The binary form of the library's cache files in the profile: fixed-width integers and
// length-prefixed bytes behind a name line, closed by a SipHash of everything before it. A load that
// finds another name or sum, runs past the end or meets a length beyond it fails; the caller then
// drops the whole file and rebuilds from the sessions. Nothing in such a file is the only copy
// of anything.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "app_core/file_cache.hpp"
#include "logging/log.hpp"
#include "siphash/siphash.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::cache_file {

class Writer {
public:
    explicit Writer(std::string_view name) { bytes(name); }
    void u64(std::uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void flag(bool v) { out_.push_back(v ? 1 : 0); }
    void bytes(std::string_view v) {
        u64(v.size());
        out_.append(v);
    }
    void stamp(const syncsafe::FileStamp& s) {
        i64(s.mtime_ns);
        u64(s.size);
        u64(s.inode);
        u64(s.device);
    }
    std::string take() {
        const std::uint64_t sum = siphash::siphash13(out_);
        out_.append(reinterpret_cast<const char*>(&sum), sizeof sum);
        return std::move(out_);
    }

private:
    std::string out_;
};

// A file's bytes parted from the sum that closes them.
struct Sealed {
    std::string_view body;
    std::uint64_t sum = 0;
    bool holds() const { return siphash::siphash13(body) == sum; }
};
inline std::optional<Sealed> unseal(std::string_view in) {
    Sealed s;
    if (in.size() < sizeof s.sum) return std::nullopt;
    std::memcpy(&s.sum, in.data() + in.size() - sizeof s.sum, sizeof s.sum);
    s.body = in.substr(0, in.size() - sizeof s.sum);
    return s;
}

class Reader {
public:
    // Over a file's body, a part of the bytes OWNER holds, which fails at once when it does not begin
    // with `name`; its sum is the caller's to check. Readers of large values may share the owner
    // instead of copying them out.
    Reader(std::shared_ptr<const std::string> owner, std::string_view body, std::string_view name)
        : in_(body), owner_(std::move(owner)) {
        ok_ = bytes() == name;
    }
    const std::shared_ptr<const std::string>& owner() const { return owner_; }
    bool ok() const { return ok_; }
    // A value that reads but cannot be what was written.
    void fail() { ok_ = false; }
    bool at_end() const { return ok_ && in_.empty(); }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        if (!take(sizeof v)) return 0;
        std::memcpy(&v, in_.data() - sizeof v, sizeof v);
        return v;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    bool flag() {
        if (!take(1)) return false;
        const char c = in_.data()[-1];
        if (c != 0 && c != 1) ok_ = false;
        return c == 1;
    }
    std::string_view bytes() {
        const std::uint64_t n = u64();
        if (!ok_ || n > in_.size()) {
            ok_ = false;
            return {};
        }
        take(n);
        return {in_.data() - n, n};
    }
    // A count of records that each take at least `min_bytes`: more than the rest could hold fails,
    // so a damaged count never reserves memory for records that are not there.
    std::uint64_t count(std::size_t min_bytes) {
        const std::uint64_t n = u64();
        if (ok_ && n > in_.size() / std::max<std::size_t>(min_bytes, 1)) ok_ = false;
        return ok_ ? n : 0;
    }
    syncsafe::FileStamp stamp() {
        syncsafe::FileStamp s;
        s.mtime_ns = i64();
        s.size = u64();
        s.inode = u64();
        s.device = u64();
        return s;
    }

private:
    bool take(std::size_t n) {
        if (!ok_ || in_.size() < n) {
            ok_ = false;
            return false;
        }
        in_.remove_prefix(n);
        return true;
    }
    std::string_view in_;
    std::shared_ptr<const std::string> owner_;
    bool ok_ = true;
};

// The wall clock in the unit of file times.
inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A stamp can be trusted later only when its file was last changed clearly before the read that it
// stands for began: a change within the same timestamp tick as that read leaves the time as it was,
// and a file rewritten in place keeps its inode and may keep its size.
inline bool settled(const syncsafe::FileStamp& s, std::int64_t read_started_ns) {
    constexpr std::int64_t kTick = 1'000'000'000;
    return s.mtime_ns < read_started_ns - kTick;
}

// One cache's entries in memory, for the profile whose file they came from. Hold `mutex` while using
// `entries` or `round`.
template <class Entries>
struct Kept {
    std::mutex mutex;
    std::optional<std::filesystem::path> profile;  // whose cache file `entries` came from
    Entries entries;
    std::uint64_t round = 0;

    // The entries of PROFILE, loaded by `load(profile)` when another profile's (or none) were held.
    template <class Load>
    Entries& of(const std::filesystem::path& profile_dir, Load&& load) {
        if (profile != profile_dir) {
            entries = load(profile_dir);
            profile = profile_dir;
        }
        return entries;
    }
    // Drops what is held; the next use reads the file again.
    void forget() {
        std::lock_guard lock(mutex);
        profile.reset();
        entries.clear();
    }
};

// The entries of a cache file, keyed by session folder name, each one read by `read_one` (which
// answers the name and the entry); none when the file is missing, damaged or of another kind. Every
// entry read is settled: only settled ones are saved.
template <class Entries, class ReadOne>
Entries load(const std::filesystem::path& file, std::string_view name_line, ReadOne&& read_one) {
    auto bytes = syncsafe::read(file);
    if (!bytes) return {};
    const auto held = std::make_shared<const std::string>(std::move(*bytes));
    const auto sealed = unseal(*held);
    if (!sealed) return {};
    // The sum over a large file costs about what reading its entries does, so the two run side by
    // side; the reader stops safely on whatever bytes it meets, and nothing it read is kept unless
    // the sum holds.
    bool sum_holds = false;
    tbb::task_group sum;
    sum.run([&] { sum_holds = sealed->holds(); });
    Reader r(held, sealed->body, name_line);
    Entries entries;
    for (std::uint64_t i = 0, n = r.count(8); i < n && r.ok(); ++i) {
        auto [name, entry] = read_one(r);
        entry.settled = true;
        entries.insert_or_assign(std::move(name), std::move(entry));
    }
    sum.wait();
    if (!sum_holds || !r.at_end()) return {};
    return entries;
}

// Writes the settled entries through `write_one(writer, entry)` after each one's name; the others
// would be read again anyway. A failure is logged: the cache is rebuilt from the sessions later.
template <class Entries, class WriteOne>
void save(const std::filesystem::path& file, std::string_view name_line, const Entries& entries, WriteOne&& write_one,
          std::string_view log_target) {
    std::uint64_t n = 0;
    for (const auto& [name, e] : entries) n += e.settled;
    Writer w(name_line);
    w.u64(n);
    for (const auto& [name, e] : entries) {
        if (!e.settled) continue;
        w.bytes(name);
        write_one(w, e);
    }
    if (auto written = syncsafe::write_atomic(file, w.take()); !written)
        logging::warn(log_target, "{} not saved: {}", file.filename().string(), written.error().message());
}

// Brings `entries` in line with the listed session folders (each with a `name`), in their order: a
// settled entry that `is_current(dir, entry)` is kept, any other is built anew by `build(dir)`, and
// entries of folders no longer listed are dropped. `use(dir, entry)` sees each folder's entry, in
// the folders' order. The look-ups, checks and builds run side by side on the processors (each of
// them only reads what is kept), the changes and `use` on the calling thread; kept entries stay
// where they are. `round` is the store's count of these passes, marking the entries each one saw.
// Answers whether the saved file no longer holds what it should.
template <class Entries, class Dirs, class IsCurrent, class Build, class Use>
bool renew(Entries& entries, std::uint64_t& round, const Dirs& dirs, IsCurrent&& is_current, Build&& build, Use&& use) {
    using Entry = typename Entries::mapped_type;
    ++round;
    // Per folder its kept entry, or the one built in its place. Entries are held by node, so a
    // pointer to one stays good while others are added.
    std::vector<Entry*> kept(dirs.size(), nullptr);
    std::vector<std::unique_ptr<Entry>> built(dirs.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dirs.size(), 64), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const auto it = entries.find(dirs[i].name);
            if (it != entries.end() && it->second.settled && is_current(dirs[i], it->second))
                kept[i] = &it->second;
            else
                built[i] = std::make_unique<Entry>(build(dirs[i]));
        }
    });
    bool changed = false;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        Entry* e = kept[i];
        if (!e) {
            changed |= built[i]->settled;
            e = &entries.insert_or_assign(dirs[i].name, std::move(*built[i])).first->second;
        }
        e->seen = round;
        use(dirs[i], *e);
    }
    // A kept entry whose session is gone leaves the file stale.
    std::erase_if(entries, [&](const auto& kv) {
        if (kv.second.seen == round) return false;
        changed |= kv.second.settled;
        return true;
    });
    return changed;
}

}  // namespace app_core::cache_file
