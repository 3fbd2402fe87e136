// The reader and the header facts walk the same chunks: whatever lies before "data", both find its
// first sample at the same offset.
#include "riff_chunks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "wav/facts.hpp"
#include "wav/wav_io.hpp"

namespace {

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
// A chunk with its pad byte when the body is odd.
std::string chunk(const std::string& id, const std::string& body) {
    return id + le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// 16-bit mono PCM at 16 kHz, `extra` bytes after the 16 that every fmt chunk has.
std::string fmt_body(std::size_t extra = 0) {
    return std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) + std::string("\x02\x00\x10\x00", 4) + std::string(extra, '\0');
}
std::string riff(const std::string& body) { return "RIFF" + le32(static_cast<std::uint32_t>(4 + body.size())) + "WAVE" + body; }
const std::string kSamples("\x01\x00\xff\xff\x02\x00", 6);  // 1, -1, 2

}  // namespace

TEST(RiffChunks, ReaderAndFactsFindTheSameData) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"canonical", riff(chunk("fmt ", fmt_body()) + chunk("data", kSamples))},
        {"odd chunk first", riff(chunk("LIST", "abc") + chunk("fmt ", fmt_body()) + chunk("data", kSamples))},
        {"odd fmt", riff(chunk("fmt ", fmt_body(1)) + chunk("data", kSamples))},
        {"junk between", riff(chunk("fmt ", fmt_body(2)) + chunk("JUNK", std::string(5, 'j')) + chunk("data", kSamples))},
    };
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.write(std::string(c.name) + ".wav", c.bytes);
        const auto facts = wav::read_facts(path);
        ASSERT_TRUE(facts) << c.name << ": " << facts.error().text;
        EXPECT_EQ(c.bytes.substr(facts->data_offset, facts->data_bytes), kSamples) << c.name;
        auto read = wav::read_wav_i16(path);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message();
        EXPECT_EQ(read->samples, (std::vector<std::int16_t>{1, -1, 2})) << c.name;
    }
}

TEST(RiffChunks, WalkEndsWhereTheFileDoes) {
    testing_support::TempDir dir;
    // The second chunk claims more than the file holds: the walk ends after it, reading nothing past the end.
    const auto path = dir.write("cut.wav", riff(chunk("fmt ", fmt_body()) + "JUNK" + le32(1000) + "ab"));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto preamble = wav::riff::read_preamble(fd);
    ASSERT_TRUE(preamble);
    EXPECT_EQ(preamble->form, wav::riff::Preamble::Form::Wave);
    wav::riff::ChunkWalk walk(fd);
    std::vector<std::string> ids;
    for (auto c = walk.next(); c && *c; c = walk.next()) ids.emplace_back((*c)->id, 4);
    ::close(fd);
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "JUNK"}));
}
