/*
 * Stores a session's summary and its per-prompt analyses as a JSON and a Markdown file each, and
 * loads an analysis back. Each write goes through write_file_atomic, and the first failure ends
 * the call. Storing and loading build the path from the slugified prompt id, so both reach the
 * same file.
 */
#include "records/summary_files.hpp"

#include <system_error>

#include "records/atomic_file.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

bool slug_keeps(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

fs::path analysis_path(const fs::path& session_dir, std::string_view prompt_id, std::string_view extension) {
    return session_dir / "analyses" / (slugify(prompt_id) + std::string(extension));
}

}  // namespace

// Continuation bytes are skipped and any other byte outside the kept set becomes a dash, so "a/é"
// gives "a--".
std::string slugify(std::string_view prompt_id) {
    std::string out;
    out.reserve(prompt_id.size());
    for (char ch : prompt_id) {
        auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // one "-" per character, not per byte
        out.push_back(slug_keeps(c) ? ch : '-');
    }
    return out;
}

std::expected<void, std::string> write_summary_files(const fs::path& session_dir, const SessionSummary& summary) {
    auto json = summary.to_json_pretty();
    if (!json) return std::unexpected(json.error());
    if (auto w = write_file_atomic(session_dir / "summary.json", *json); !w) return w;
    // A user-edited summary keeps its existing summary.md; summary.json has already been updated
    // by then.
    if (summary.user_edited) return {};
    return write_file_atomic(session_dir / "summary.md", summary.markdown);
}

std::expected<void, std::string> store_analysis(const fs::path& session_dir, const AnalysisResult& result) {
    std::error_code ec;
    fs::create_directories(session_dir / "analyses", ec);
    if (ec) return std::unexpected("create " + (session_dir / "analyses").string() + ": " + ec.message());
    // The Markdown goes first because load_analysis looks only at the JSON: a failure here leaves
    // no new JSON behind.
    if (auto w = write_file_atomic(analysis_path(session_dir, result.prompt_id, ".md"), result.markdown); !w) return w;
    auto json = result.to_json_pretty();
    if (!json) return std::unexpected(json.error());
    return write_file_atomic(analysis_path(session_dir, result.prompt_id, ".json"), *json);
}

std::expected<std::optional<AnalysisResult>, std::string> load_analysis(const fs::path& session_dir,
                                                                        std::string_view prompt_id) {
    fs::path path = analysis_path(session_dir, prompt_id, ".json");
    if (!syncsafe::is_own_file(path)) return std::nullopt;
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return std::unexpected("read " + path.string() + ": " + bytes.error().message());
    auto parsed = AnalysisResult::deserialize(*bytes);
    // Unparsable JSON counts as no stored analysis, whereas a failed read is reported as an error.
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace records
