#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers_http/credential_echo.hpp"

using namespace providers_http;

namespace {

// '/', '+' and '=' are the characters escaping and encoding change.
const std::string KEY = "sk-Live/Ab+Cd=Ef12";
const std::string SHORT = "k9x";

struct Row {
    const char* form;
    std::string text;
    bool repeats;
};

}  // namespace

// Every form a receiver may echo the key in is found; text that only resembles it is not.
TEST(CredentialEcho, EveryFormOfTheKeyIsFound) {
    const std::vector<Row> rows{
        {"plain", R"({"error":"bad key sk-Live/Ab+Cd=Ef12"})", true},
        {"upper case", "BAD KEY SK-LIVE/AB+CD=EF12", true},
        {"mixed case", "Sk-lIVE/aB+cD=eF12", true},
        {"JSON \\/", R"({"key":"sk-Live\/Ab+Cd=Ef12"})", true},
        {"one character \\u-escaped", R"({"key":"sk-L\u0069ve/Ab+Cd=Ef12"})", true},
        {"upper-case \\u hex", R"({"key":"sk-Live\u002FAb\u002BCd\u003DEf12"})", true},
        {"every character \\u-escaped",
         R"(\u0073\u006b\u002d\u004c\u0069\u0076\u0065\u002f\u0041\u0062\u002b\u0043\u0064\u003d\u0045\u0066\u0031\u0032)", true},
        {"a letter escaped by a backslash", R"(sk-\Live/Ab+Cd=Ef12)", true},
        {"URL-encoded, lower hex", "key=sk-Live%2fAb%2bCd%3dEf12", true},
        {"URL-encoded, upper hex", "key=sk-Live%2FAb%2BCd%3DEf12", true},
        {"every byte URL-encoded", "%73%6B%2D%4C%69%76%65%2F%41%62%2B%43%64%3D%45%66%31%32", true},
        {"HTML named entities", "<p>sk-Live&sol;Ab&plus;Cd&equals;Ef12</p>", true},
        {"HTML decimal entities", "sk-Live&#47;Ab&#43;Cd&#61;Ef12", true},
        {"HTML hex entities", "sk-Live&#x2F;Ab&#X2b;Cd&#x3d;Ef12", true},
        {"base64 at offset 0", "eyJrZXkiOiJzay1MaXZlL0FiK0NkPUVmMTIifQ==", true},
        {"base64 at offset 1", "eHsia2V5Ijoic2stTGl2ZS9BYitDZD1FZjEyIn0=", true},
        {"base64 at offset 2", "eHl7ImtleSI6InNrLUxpdmUvQWIrQ2Q9RWYxMiJ9", true},
        {"base64 URL alphabet", "QmVhcmVyIHNrLUxpdmUvQWIrQ2Q9RWYxMg", true},
        {"base64 over lines", "eHl7ImtleSI6InNr\r\nLUxpdmUvQWIrQ2Q9\r\nRWYxMiJ9", true},
        {"split by CR LF", "sk-Live/Ab+\r\nCd=Ef12", true},
        {"split by a space", "sk-Live/ Ab+Cd=Ef12", true},
        {"split by an escaped line feed", R"("sk-Live/Ab+\nCd=Ef12")", true},
        {"JSON holding URL-encoded", R"({"q":"sk-Live%2FAb%2BCd%3DEf12"})", true},
        {"JSON-escaped twice", R"({"e":"{\"key\":\"sk-Live\\\/Ab+Cd=Ef12\"}"})", true},
        {"HTML of URL-encoded", "sk-Live&#37;2FAb%2BCd%3DEf12", true},
        {"one character off", "sk-Live/Ab+Cd=Ef13", false},
        {"the start alone", "sk-Live/Ab+Cd", false},
        {"unrelated", R"({"error":{"message":"Invalid request","code":400}})", false},
        {"empty", "", false},
    };
    const std::vector<std::string> secrets{KEY};
    for (const auto& row : rows) EXPECT_EQ(repeats_credential(row.text, secrets), row.repeats) << row.form << ": " << row.text;
}

// A key under 8 bytes counts where it stands alone, in any form, and not inside other words.
TEST(CredentialEcho, AShortKeyIsFoundWhereItStandsAlone) {
    const std::vector<Row> rows{
        {"quoted", R"({"key":"k9x"})", true},
        {"upper case in a sentence", "the key K9X is wrong", true},
        {"URL-encoded", "key%3Dk%39x", true},
        {"HTML entity", "k&#57;x", true},
        {"\\u-escaped", R"("\u006b9x")", true},
        {"base64", R"({"auth":"azl4"})", true},
        {"inside a word", "ak9xz and bk9x", false},
        {"base64 inside a longer token", "xazl4y", false},
        {"other text", "no key here", false},
    };
    const std::vector<std::string> secrets{SHORT};
    for (const auto& row : rows) EXPECT_EQ(repeats_credential(row.text, secrets), row.repeats) << row.form << ": " << row.text;
}

TEST(CredentialEcho, AnAnswerRepeatingAnyOfTheSecretsIsWithheldWhole) {
    const std::vector<std::string> secrets{"unused-secret-1", KEY};
    EXPECT_EQ(withhold_credential_echo("Incorrect API key provided: SK-LIVE/AB+CD=EF12.", secrets), CREDENTIAL_WITHHELD);
    EXPECT_EQ(withhold_credential_echo("Incorrect API key provided.", secrets), "Incorrect API key provided.");
    EXPECT_EQ(withhold_credential_echo("anything", {}), "anything");
    // White space alone is no secret.
    EXPECT_EQ(withhold_credential_echo("a b", std::vector<std::string>{" ", ""}), "a b");
}
