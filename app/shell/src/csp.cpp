// Policy texts and their per-page amendment.
#include "tamsu_app/csp.hpp"

#include <fmt/format.h>

#include <vector>

namespace tamsu_app {
namespace {

struct Directive {
    std::string name;
    std::string sources;  // space-separated
};

// Splits at semicolons, trims spaces and skips empty parts. "a b c; ; d" gives a with sources "b
// c", and d with none.
std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        size_t end = policy.find(';');
        std::string_view part = policy.substr(0, end);
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
        while (part.starts_with(' ')) part.remove_prefix(1);
        while (part.ends_with(' ')) part.remove_suffix(1);
        if (part.empty()) continue;
        const size_t sp = part.find(' ');
        out.push_back({std::string(part.substr(0, sp)), sp == std::string_view::npos ? "" : std::string(part.substr(sp + 1))});
    }
    return out;
}

// The pointer leads into the vector, so a later push_back may leave it dangling.
Directive* find(std::vector<Directive>& ds, std::string_view name) {
    for (auto& d : ds)
        if (d.name == name) return &d;
    return nullptr;
}

void add_source(Directive& d, std::string_view source) {
    if (!d.sources.empty()) d.sources += ' ';
    d.sources += source;
}

}  // namespace

// The development text differs only in connect-src, which gains the dev server's ws and http
// addresses.
std::string policy_text(std::string_view ipc_origin, bool dev) {
    std::string connect = fmt::format("ipc: {}", ipc_origin);
    if (dev) connect += fmt::format(" ws://{0}:{1} http://{0}:{1}", kDevServerHost, kDevServerPort);
    return fmt::format(
        "default-src 'self'; connect-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
        "media-src 'self' blob:; object-src 'none'; frame-src 'none'",
        connect);
}

SecurityPolicy make_security_policy(std::string_view ipc_origin) {
    return SecurityPolicy{policy_text(ipc_origin, false), policy_text(ipc_origin, true)};
}

// Adds each hash to its directive, creating the directive at the end of the policy when it is
// missing.
std::string amend_policy(std::string_view policy, std::span<const CspHash> hashes) {
    auto ds = parse(policy);
    for (const auto& h : hashes) {
        if (h.kind == CspHashKind::Script) {
            Directive* s = find(ds, "script-src");
            if (!s) {
                const Directive* def = find(ds, "default-src");
                // A script-src replaces the default-src fallback in the browser, so it starts with
                // those sources or they would be lost. With default-src 'self' and a hash H the
                // result is script-src 'self' H. The sources are copied into the new element
                // before the vector can grow, so def is still valid.
                ds.push_back({"script-src", def ? def->sources : ""});
                s = &ds.back();
            }
            add_source(*s, h.text);
        } else {
            // A missing style-src starts empty, without taking over the default-src sources as
            // scripts do.
            Directive* s = find(ds, "style-src");
            if (!s) {
                ds.push_back({"style-src", ""});
                s = &ds.back();
            }
            add_source(*s, h.text);
        }
    }
    std::string out;
    for (const auto& d : ds) {
        if (!out.empty()) out += "; ";
        out += d.name;
        if (!d.sources.empty()) out += ' ' + d.sources;
    }
    return out;
}

}  // namespace tamsu_app
