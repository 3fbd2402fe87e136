#pragma once
// The files derived from a summary or an analysis in a session folder: summary.json and summary.md,
// analyses/<slug>.json and analyses/<slug>.md.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/summary.hpp"

namespace records {

// The file name stem of a prompt's analysis: ASCII letters, digits, "-", "." and "_" kept, every
// other character (separators included) one "-". The result never leaves the analyses folder.
std::string slugify(std::string_view prompt_id);

// Writes summary.json, then summary.md with the Markdown unless the user has edited it (a hand edit
// writes summary.md itself). Both atomically.
std::expected<void, std::string> write_summary_files(const std::filesystem::path& session_dir,
                                                     const SessionSummary& summary);

// Stores the analysis as analyses/<slug>.md and analyses/<slug>.json (the folder created when
// missing), replacing an earlier analysis with the same prompt. Both atomically.
std::expected<void, std::string> store_analysis(const std::filesystem::path& session_dir,
                                                const AnalysisResult& result);

// The stored analysis of a prompt; none when there is no such file or it does not parse. Only a
// failure to read an existing file is an error.
std::expected<std::optional<AnalysisResult>, std::string> load_analysis(const std::filesystem::path& session_dir,
                                                                        std::string_view prompt_id);

}  // namespace records
