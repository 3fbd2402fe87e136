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

struct RunRow {
    const char* form;
    std::string secret;
    std::string text;
    bool repeats;
};

// A run of 8 characters of a secret, or half of a shorter one, betrays it in every form a whole one
// is found in; a run one character shorter does not, and a run under 8 characters only where it
// stands alone.
TEST(CredentialEcho, ALongEnoughRunOfASecretIsFound) {
    const std::string key = "wh/Tok+SEC=RET_5abcde";  // 21 characters: a run of 8 counts
    const std::string mid = "Ab3dEf6hIj9k";            // 12: half is 6
    const std::string nine = "q7Zx2mWp4";              // 9: half is 5
    const std::string six = "k9xQ2z";                  // 6: half is 3, so 4
    const std::string four = "k9xQ";                   // 4: whole only
    const std::vector<RunRow> rows{
        {"80 %, as the receiver echoed it", key, "token starts with wh/Tok+SEC=RET_5", true},
        {"a run of 8 at the start", key, "token starts with wh/Tok+S", true},
        {"a run of 8 inside", key, "got SEC=RET_ here", true},
        {"a run of 8 at the end", key, "ends with =RET_5abcde", true},
        {"a run of 8 inside a word", key, "xxSEC=RET_xx", true},
        {"a run of 7 at the start", key, "token starts with wh/Tok+", false},
        {"a run of 7 inside", key, "got SEC=RET here", false},
        {"two runs of 7 apart", key, "wh/Tok+ and SEC=RET", false},
        {"8 upper-cased", key, "TOKEN WH/TOK+S", true},
        {"8 split by a line break", key, "wh/Tok\r\n+S", true},
        {"8 JSON-escaped", key, R"({"t":"wh\/Tok+S"})", true},
        {"8 \\u-escaped", key, R"({"t":"wh\u002fTok\u002bS"})", true},
        {"8 URL-encoded", key, "t=wh%2FTok%2BS", true},
        {"8 as HTML entities", key, "wh&sol;Tok&#43;S", true},
        {"8 in base64 at offset 0", key, "dG9rZW4gc3RhcnRzIHdpdGggd2gvVG9rK1M=", true},
        {"8 in base64 at offset 1", key, "eHRva2VuIHN0YXJ0cyB3aXRoIHdoL1RvaytT", true},
        {"8 in base64 at offset 2", key, "eHl0b2tlbiBzdGFydHMgd2l0aCB3aC9Ub2srUw==", true},
        {"7 in base64", key, "d2gvVG9rKw==", false},
        {"half, standing alone", mid, "key Ab3dEf is wrong", true},
        {"half, cut with an ellipsis", mid, "key Ab3dEf\u2026", true},
        {"half, the rest starred", mid, "key Ab3dEf******", true},
        {"half, in base64", mid, R"({"k":"QWIzZEVm"})", true},
        {"half, URL-encoded", mid, "k=Ab3d%45f", true},
        {"half inside a word", mid, "xAb3dEfy", false},
        {"one under half", mid, "key Ab3dE is wrong", false},
        {"8 of 12 inside a word", mid, "xAb3dEf6hy", true},
        {"8 of 9", nine, "got q7Zx2mWp", true},
        {"8 of 9 inside a word", nine, "aq7Zx2mWpb", true},
        {"5 of 9 (half)", nine, "got q7Zx2.", true},
        {"4 of 9", nine, "got q7Zx.", false},
        {"4 of 6", six, "got k9xQ", true},
        {"3 of 6", six, "got k9x", false},
        {"4 of 6 inside a word", six, "ak9xQb", false},
        {"3 of 4", four, "got k9x", false},
        {"4 of 4", four, "got k9xQ!", true},
        {"ordinary words", key, R"({"error":{"message":"Invalid request: the token is not valid for this endpoint"}})", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(repeats_credential(row.text, std::vector<std::string>{row.secret}), row.repeats) << row.form << ": " << row.text;
}

// A secret made of ordinary words betrays itself by half of it standing alone, not by a shorter word
// nor by its words inside others. A scheme or a user name put before another secret is no part of
// it: an answer naming them is shown.
TEST(CredentialEcho, WordsAndSchemesAreNoRunsOfASecret) {
    const std::vector<std::string> words{"tokensecret1"};
    EXPECT_FALSE(repeats_credential("the token is invalid", words));
    EXPECT_FALSE(repeats_credential("ask the secretary", words));
    EXPECT_TRUE(repeats_credential("the secret is invalid", words));
    // "Bearer" is half of "Bearer k9xQ2", "alice-ad" a run of 8 of the Basic pair.
    const std::vector<std::string> bearer{"Bearer k9xQ2", "k9xQ2"};
    EXPECT_FALSE(repeats_credential("Missing Bearer token", bearer));
    EXPECT_FALSE(repeats_credential("expected \"Authorization: Bearer <key>\"", bearer));
    EXPECT_TRUE(repeats_credential("Bearer k9xQ...", bearer));
    const std::vector<std::string> basic{"alice-admin:Zq8vR3", "Zq8vR3"};
    EXPECT_FALSE(repeats_credential("user alice-admin may not post", basic));
    EXPECT_TRUE(repeats_credential("password Zq8v... is wrong", basic));
    // A secret that holds another without a separator is a secret of its own: its runs count.
    EXPECT_TRUE(repeats_credential("got Xy7wQ9pL", std::vector<std::string>{"Xy7wQ9pLk9xQ2zAb3d", "k9xQ2zAb3d"}));
}

TEST(CredentialEcho, AnAnswerRepeatingAnyOfTheSecretsIsWithheldWhole) {
    const std::vector<std::string> secrets{"unused-secret-1", KEY};
    EXPECT_EQ(withhold_credential_echo("Incorrect API key provided: SK-LIVE/AB+CD=EF12.", secrets), CREDENTIAL_WITHHELD);
    EXPECT_EQ(withhold_credential_echo("Incorrect API key provided.", secrets), "Incorrect API key provided.");
    EXPECT_EQ(withhold_credential_echo("anything", {}), "anything");
    // White space alone is no secret.
    EXPECT_EQ(withhold_credential_echo("a b", std::vector<std::string>{" ", ""}), "a b");
}
