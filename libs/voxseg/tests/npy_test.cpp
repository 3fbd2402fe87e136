/*
 * Checks the npy reader on files made two ways: write_npy produces valid ones on disk, and
 * file_bytes assembles raw bytes in memory so that a chosen part can be spoiled. parse works on
 * bytes and gives a bare error text, while read takes a path and the expected number of dimensions
 * and puts the path before its errors. Values come back as doubles whatever the stored width.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/npy.hpp"

namespace {

namespace gen = testing_support::onnx::voxseg;

// Lays out the magic, the version, a zero minor version, the header length, the header and then
// zeros as data. The newline counts towards the length, and for version 1 the header must stay
// below 65536 bytes because its length field has two bytes.
std::vector<std::uint8_t> file_bytes(const std::string& header_dict, std::size_t data_bytes, int version = 1) {
    std::string h = header_dict;
    h += '\n';
    std::vector<std::uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(version), 0};
    const auto len = static_cast<std::uint32_t>(h.size());
    // Low byte first: a length of 300 is stored as 44, 1 in version 1 and as 44, 1, 0, 0 in the
    // later ones.
    for (int i = 0; i < (version == 1 ? 2 : 4); ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    out.insert(out.end(), h.begin(), h.end());
    out.resize(out.size() + data_bytes, 0);
    return out;
}

TEST(Npy, ReadsEveryVersionAndBothFloatWidths) {
    testing_support::TempDir dir;
    // 0.1 and 1e30 change when rounded to 32 bits, so the expected values of the f32 rounds have
    // to be rounded as well.
    const std::vector<double> values{1.5, -2.25, 3.0, 0.1, 1e30, -0.0};
    for (int version : {1, 2, 3})
        for (bool f32 : {false, true}) {
            const auto file = dir / "a.npy";
            ASSERT_TRUE(gen::write_npy(file, {2, 3}, values, f32, version).has_value());
            auto a = voxseg::npy::read(file, 2);
            ASSERT_TRUE(a.has_value()) << a.error();
            EXPECT_EQ(a->shape, (std::vector<std::size_t>{2, 3}));
            EXPECT_EQ(a->f32, f32);
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(a->values[i], f32 ? static_cast<double>(static_cast<float>(values[i])) : values[i]) << version;
        }
}

TEST(Npy, RefusesMalformedFilesBeforeAllocating) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    // Valid when 2 x 8 = 16 data bytes follow.
    const std::string ok = "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }";
    auto bad_magic = file_bytes(ok, 16);
    bad_magic[1] = 'X';
    auto version4 = file_bytes(ok, 16);
    // Byte 6 holds the major version. Patching it keeps the two-byte length field, which
    // file_bytes would widen if asked for version 4.
    version4[6] = 4;
    auto truncated_header = file_bytes(ok, 0);
    // Keeps the 10 bytes before the header and 10 of its 58 bytes, so the stated length runs past
    // the end.
    truncated_header.resize(20);
    // The size cases go from one byte off to products that do not fit. 100000000 x 100000 values
    // of 8 bytes need 8 x 10^13 bytes against the 16 present; 2^32 x 2^32 is 2^64, just beyond 64
    // bits, and twenty nines exceed that range as a single dimension.
    const std::vector<Case> cases{
        {"bad magic", bad_magic, "not an npy file (bad magic)"},
        {"version 4", version4, "unsupported npy format version 4"},
        {"header cut", truncated_header, "npy file ends inside its header"},
        {"too short", {0x93, 'N', 'U'}, "not an npy file (bad magic)"},
        {"data short", file_bytes(ok, 15), "npy data of shape (2) needs 16 bytes; the file holds 15"},
        {"data long", file_bytes(ok, 17), "npy data of shape (2) needs 16 bytes; the file holds 17"},
        {"big-endian", file_bytes("{'descr': '>f8', 'fortran_order': False, 'shape': (2,), }", 16),
         "invalid npy header: unsupported element type '>f8' (only '<f4' and '<f8')"},
        {"integers", file_bytes("{'descr': '<i4', 'fortran_order': False, 'shape': (2,), }", 8),
         "invalid npy header: unsupported element type '<i4' (only '<f4' and '<f8')"},
        {"fortran", file_bytes("{'descr': '<f8', 'fortran_order': True, 'shape': (2,), }", 16),
         "invalid npy header: Fortran order is not supported"},
        {"huge shape, small file", file_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (100000000, 100000), }", 16),
         "npy data of shape (100000000, 100000) needs 80000000000000 bytes; the file holds 16"},
        {"overflow", file_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296), }", 16),
         "npy shape (4294967296, 4294967296) overflows"},
        {"digit overflow", file_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999,), }", 16),
         "invalid npy header: 'shape' dimension overflows"},
        {"missing key", file_bytes("{'descr': '<f8', 'shape': (2,), }", 16),
         "invalid npy header: header lacks 'descr', 'fortran_order' or 'shape'"},
        {"unknown key", file_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), 'x': 1}", 16),
         "invalid npy header: unknown header key 'x'"},
        {"negative dim", file_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (-2,), }", 16),
         "invalid npy header: 'shape' holds a value that is not a count"},
        {"not a dict", file_bytes("['descr']", 16), "invalid npy header: header is not a dict"},
    };
    for (const auto& c : cases) {
        auto r = voxseg::npy::parse(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Npy, ScalarAndEmptyShapes) {
    // An empty shape is a product of no dimensions, which is 1, so 8 bytes of data are required.
    auto scalar = voxseg::npy::parse(file_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", 8));
    ASSERT_TRUE(scalar.has_value()) << scalar.error();
    EXPECT_TRUE(scalar->shape.empty());
    EXPECT_EQ(scalar->values.size(), 1u);
    // 0 x 5 gives no values, so a file that ends right after its header is valid.
    auto empty = voxseg::npy::parse(file_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (0, 5), }", 0));
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->values.empty());
}

TEST(Npy, ReadNamesThePathAndChecksDimensions) {
    testing_support::TempDir dir;
    const auto file = dir / "v.npy";
    ASSERT_TRUE(gen::write_npy(file, {4}, {1, 2, 3, 4}).has_value());
    auto wrong = voxseg::npy::read(file, 2);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), file.string() + ": expected 2 dimensions, found shape (4)");
    auto missing = voxseg::npy::read(dir / "none.npy", 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), (dir / "none.npy").string() + ": No such file or directory");
}

}  // namespace
