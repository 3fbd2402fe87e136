#!/usr/bin/env python3
"""Writes the reference encodings of tokenizer_reference.json (see README.md in this folder).

usage: make_reference.py TOKENIZER_JSON NAME OUT_JSON [--variants]

TOKENIZER_JSON is encoded as it stands under NAME ("generated" for the file that
`tamsu-dev test-model embedder` writes, or the model folder's name for a real model); with
--variants, each variant below (the file with some top-level keys replaced) is encoded too.
"""
import json
import sys

import tokenizers


def file_hash(data: bytes) -> str:
    h = 0x14650FB0739D0383
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "fnv64:%016x:%d" % (h, len(data))


def sentence_of(words, n, step):
    return " ".join(words[(i * step) % len(words)] for i in range(n))


def texts(words):
    out = [
        "", " ", "\n\n", "\t",
        "The budget review starts now.",
        "Good morning everyone, the budget review starts now",
        "thanks, I can hear you clearly from the office",
        "[00:00:05] **Alice:** ok then let's start the budget review.",
        "[00:01:02] **Bob:** I think the deadline moved to Friday.",
        "HELLO World", "McDonald's", "iPhone", "ALL CAPS MEETING NOTES",
        "Hello, world!", "What?! No...", "$100 + 20% = ?", "email@example.com",
        "http://example.com/path?q=1&r=2#frag", "C++ & C# (and F#)", "under_score", "back`tick",
        "tilde~ pipe| caret^ brace{ }", "semi; colon: slash/ back\\slash", "\"double\" 'single'",
        "\u00abquoted\u00bb", "\u201csmart quotes\u201d and \u2018single\u2019", "em\u2014dash en\u2013dash",
        "ellipsis\u2026 done", "\u00bfQu\u00e9?", "\u00a1Hola!", "x\u00b7y", "\u00a7 section \u00b6 pilcrow",
        "123", "3.14159", "1,000,000", "2024-01-15", "10:30am", "[01:02:03]", "007 agent 42",
        "caf\u00e9", "na\u00efve", "\u00c5ngstr\u00f6m", "r\u00e9sum\u00e9", "Cr\u00e8me br\u00fbl\u00e9e",
        "S\u00e3o Paulo", "Z\u00fcrich", "\ufb01nance office", "\u0130stanbul", "\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3",
        "Stra\u00dfe", "\u01c5ungla", "e\u0301 combining", "n\u0303", "\u1e9e capital sharp s",
        "\u0410\u043b\u0435\u043a\u0441\u0430\u043d\u0434\u0440", "\u05e9\u05dc\u05d5\u05dd", "\u0645\u0631\u062d\u0628\u0627",
        "\u0928\u092e\u0938\u094d\u0924\u0947", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",
        "\u4f60\u597d\u4e16\u754c", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", "\ud55c\uad6d\uc5b4",
        "meeting \u4f1a\u8bae notes", "\U00020000 ext b", "\U0002b820 at e", "\U0002b91f", "\U0002b920", "\U0002ceaf",
        "\U0002a6df\U0002a700", "\u3400\u4dbf", "\uf900\ufaff", "\U0002f800", "x\u4e00y", "x\u9fffy", "x\u3400y",
        "x\U00020000y", "x\U0002a6dfy", "x\U0002a700y", "x\U0002b73fy", "x\U0002b740y", "x\U0002b81fy", "x\U0002b820y",
        "x\U0002b91fy", "x\U0002b920y", "x\U0002ceafy", "x\U0002ceb0y", "x\uf900y", "x\ufaffy", "x\U0002f800y",
        "x\U0002fa1fy", "x\U0002fa20y", "x\u4dc0y", "x\u3041y", "x\uac00y", "x\U00030000y", "x\U000e0001y", "\uff21\uff22\uff23 fullwidth",
        "\u3002\u3001\u300c\u300d", "\u3000ideographic\u3000space",
        "\x00null", "\x07bell", "tab\there", "line\nbreak", "crlf\r\nline", "zero\u200bwidth", "soft\u00adhyphen",
        "\ufffd replacement", "next\u0085line", "line\u2028sep", "no\u00a0break", "\ue000private", "emoji \U0001f44d ok",
        "\u200d joiner", "\x7f delete", "\u061c arabic mark", "\ufeffbom",
        "a" * 100, "a" * 101, "b" * 101, "abcdefghij" * 10 + "k", "budget" * 17, "x" * 99 + "\u00e9",
        "before [SEP] after [sep] end", "[SEP][SEP]", "x[SEP]y", "[CLS] start", "[MASK]", "[PAD]", "[UNK]",
        "[Sep]", " [SEP] ", "[SEP", "SEP]", "[[SEP]]", "[unused3]", "[ SEP ]",
        "unknownword", "zzz qqq", "walking talked meetings", "unbelievably", "preprocessing", "tokenization",
        "the quick brown fox jumps over the lazy dog",
        "  leading and trailing spaces  ", "many     spaces\t\tand\ttabs",
    ]
    long_words = sentence_of(words, 600, 7)
    out.append(long_words)
    out.append(sentence_of(words, 510, 3))
    out.append(sentence_of(words, 511, 5))
    for i in range(64):
        out.append(sentence_of(words[i * 13:] + words, 3 + (i * 7) % 40, 1 + i % 5))
    return out


VARIANTS = [
    {
        "name": "nfd_whitespace_bert_fixed",
        "replace": {
            "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "Lowercase"}, {"type": "StripAccents"}]},
            "pre_tokenizer": {"type": "Whitespace"},
            "post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 102], "cls": ["[CLS]", 101]},
            "truncation": {"direction": "Right", "max_length": 12, "strategy": "LongestFirst", "stride": 0},
            "padding": {"strategy": {"Fixed": 16}, "direction": "Right", "pad_to_multiple_of": None, "pad_id": 0,
                        "pad_type_id": 0, "pad_token": "[PAD]"},
        },
    },
    {
        "name": "nfc_split_left",
        "replace": {
            "normalizer": {"type": "Sequence", "normalizers": [
                {"type": "NFC"},
                {"type": "BertNormalizer", "clean_text": False, "handle_chinese_chars": False, "strip_accents": False,
                 "lowercase": True}]},
            "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, {"type": "BertPreTokenizer"}]},
            "post_processor": {
                "type": "TemplateProcessing",
                "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 1}},
                           {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
                "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}],
                "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [101], "tokens": ["[CLS]"]},
                                   "[SEP]": {"id": "[SEP]", "ids": [102], "tokens": ["[SEP]"]}},
            },
            "truncation": {"direction": "Left", "max_length": 10, "strategy": "LongestFirst", "stride": 0},
            "padding": {"strategy": "BatchLongest", "direction": "Left", "pad_to_multiple_of": 8, "pad_id": 0,
                        "pad_type_id": 1, "pad_token": "[PAD]"},
        },
    },
    {
        "name": "added_token_flags",
        "replace": {
            "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True, "strip_accents": True,
                           "lowercase": False},
            "added_tokens": [
                {"id": 0, "content": "[PAD]", "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": True},
                {"id": 100, "content": "[UNK]", "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": True},
                {"id": 101, "content": "[CLS]", "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": True},
                {"id": 102, "content": "[SEP]", "single_word": False, "lstrip": True, "rstrip": True, "normalized": False, "special": True},
                {"id": 103, "content": "[MASK]", "single_word": True, "lstrip": False, "rstrip": False, "normalized": False, "special": True},
                {"id": 5000, "content": "Budget", "single_word": True, "lstrip": False, "rstrip": False, "normalized": True, "special": False},
                {"id": 5001, "content": "<note>", "single_word": False, "lstrip": True, "rstrip": False, "normalized": False, "special": False},
                {"id": 5002, "content": "<note>x", "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": False},
            ],
            "post_processor": None,
            "truncation": {"direction": "Right", "max_length": 9, "strategy": "LongestFirst", "stride": 0},
        },
    },
    {
        "name": "bare",
        "replace": {"normalizer": None, "pre_tokenizer": {"type": "WhitespaceSplit"}, "post_processor": None},
        "model": {"max_input_chars_per_word": 8},
    },
]

VARIANT_TEXTS = [
    "", "The budget review starts now.", "HELLO World", "Crème brûlée", "café naïve", "你好 meeting",
    "before [SEP] after [sep] end", "x [SEP] y", "a  [SEP]  b", "[MASK] word", "x[MASK]y", "_[MASK]",
    "Budget meeting", "budget meeting", "the Budget.", "Budgets", "My<note> and  <note>x here", "a <note> b",
    "tab\there\x07", "zero\u200bwidth", "one two three four five six seven eight nine ten eleven twelve thirteen",
    "a b c d e f g h i j k l m n o p q r s t u v w x y z", "unbelievably tokenization", "e\u0301 \ufb01 \u0130",
    "walking talked meetings yesterday", "x" * 9, "x" * 8,
]


def encode_all(tok, items):
    cases = []
    for text in items:
        e = tok.encode(text)
        cases.append({"text": text, "ids": e.ids, "type_ids": e.type_ids, "attention_mask": e.attention_mask})
    return cases


def main():
    path, name, out_path = sys.argv[1:4]
    raw = open(path, "rb").read()
    doc = json.loads(raw)
    words = [w for w in doc["model"]["vocab"] if w.isalpha() and w.isascii() and len(w) > 2]
    fixture = {"tokenizer": name, "tokenizer_hash": file_hash(raw), "reference": "tokenizers " + tokenizers.__version__,
               "cases": encode_all(tokenizers.Tokenizer.from_str(raw.decode("utf-8")), texts(words)), "variants": []}
    if "--variants" in sys.argv:
        for v in VARIANTS:
            d = json.loads(raw)
            d.update(v["replace"])
            d["model"].update(v.get("model", {}))
            tok = tokenizers.Tokenizer.from_str(json.dumps(d))
            fixture["variants"].append({"name": v["name"], "replace": v["replace"], "model": v.get("model", {}),
                                        "cases": encode_all(tok, VARIANT_TEXTS)})
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
