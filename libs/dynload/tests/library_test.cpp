/*
 * Checks that a shared library is opened by its first use and not before, by asking the dynamic
 * loader whether it is mapped on either side of that use. The same pattern serves a small test
 * library, looked up from several threads, and libcurl, driven through its ordinary API against a
 * local file. Failed lookups must end the process, so they run as death tests. The checks for an
 * unmapped library need a process in which nothing has opened it yet.
 */
#include "dynload/library.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace {

bool mapped(const char* soname) {
    // RTLD_NOLOAD yields a handle only if the library is already resident, so asking never loads
    // it. A handle obtained this way still counts as a reference, which dlclose gives back.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(Library, OpensWithItsFirstSymbolOnceForAllCallers) {
    static dynload::Library library(TEST_SONAME);
    // Checked after construction, since making the object must not open the library.
    ASSERT_FALSE(mapped(TEST_SONAME));
    EXPECT_FALSE(library.loaded());

    std::vector<std::thread> callers;
    std::atomic<int> answers{0};
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            auto answer = reinterpret_cast<int (*)()>(library.symbol("dynload_test_answer"));
            if (answer() == 42) ++answers;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(answers.load(), 8);
    EXPECT_TRUE(library.loaded());
    EXPECT_TRUE(mapped(TEST_SONAME));
}

TEST(LibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessNamingIt) {
    // The threadsafe style runs the test binary afresh for each death statement instead of
    // continuing in a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(dynload::Library("libtamsu-no-such-library.so.7").symbol("f"), "cannot load libtamsu-no-such-library.so.7");
    EXPECT_DEATH(dynload::Library(TEST_SONAME).symbol("dynload_no_such_function"), "cannot load dynload_no_such_function");
}

// The forwarded option functions pass each kind of value as libcurl reads it: a long, a text and a
// file size. libcurl is linked by nothing here, so it is opened by the first call.
TEST(CurlForwarders, OptionValuesOfEveryKindReachTheLibrary) {
    ASSERT_FALSE(mapped("libcurl.so.4"));
    testing_support::TempDir dir;
    const auto file = dir.path() / "body.txt";
    // The temporary stream closes at the end of this statement, so all 100 bytes are in the file
    // before the first fetch.
    std::ofstream(file) << std::string(100, 'x');
    const std::string url = "file://" + file.string();

    // The bytes a fetch receives, from a starting offset (a file size) and with or without the body (a long).
    auto fetch = [&](curl_off_t from, long nobody) {
        CURL* handle = curl_easy_init();
        std::size_t received = 0;
        EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_NOBODY, nobody), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, from), CURLE_OK);
        EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received), CURLE_OK);
        // The plus turns the lambda into a plain function pointer, which a variadic option call
        // needs. Returning less than size * n would make libcurl abort the transfer.
        auto count = +[](char*, size_t size, size_t n, void* total) {
            *static_cast<std::size_t*>(total) += size * n;
            return size * n;
        };
        EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, count), CURLE_OK);
        EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
        char* effective = nullptr;
        EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
        EXPECT_STREQ(effective, url.c_str());
        curl_easy_cleanup(handle);
        return received;
    };
    EXPECT_EQ(fetch(0, 0), 100u);
    EXPECT_TRUE(mapped("libcurl.so.4"));
    // Resuming at byte 90 of 100 leaves 10.
    EXPECT_EQ(fetch(90, 0), 10u);
    EXPECT_EQ(fetch(0, 1), 0u);

    CURLSH* share = curl_share_init();
    EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
    EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_USERDATA, nullptr), CURLSHE_OK);
    EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);
}

}  // namespace
