// SPDX-License-Identifier: GPL-3.0-or-later
#include "directemoticons.h"
#include "emoticons.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <QRandomGenerator>

using namespace tolvan::client;

namespace {

/// Chat-like text: words, punctuation, parentheses, colons and digits that almost form shortcuts,
/// and about one emoticon per sixty characters, some of them overlapping.
QString messageLikeText(qsizetype units)
{
    static const char *const words[] = {"hey",     "so",      "what", "are",   "you",     "doing",
                                        "tonight", "lol",     "ok",   "sure",  "(maybe)", "at",
                                        "8",       "pm",      "I",    "think", "B",       "that's",
                                        "great",   "see",     "you",  "there", ":",       "(see",
                                        "notes)",  "really?", "no",   "way",   "haha",    "x"};
    static const char *const emoticons[] = {":)",  ":-D",  "(L)", ";)",  "8-)",   "(Y)",   ":P",
                                            "(8)", "(LI)", "<3",  ":'(", "(BAH)", ":-(A)", "(*)"};
    // Fixed seed 42 gives the same text on every run and in every benchmark, so the two parsers
    // always see identical input and their timings compare.
    QRandomGenerator rng(42);
    QString text;
    // The loop can overshoot `units` by at most one token plus its separator before the truncation
    // below, which is what the 16 spare units allow for.
    text.reserve(units + 16);
    // About one token in twelve is an emoticon; the rest are words, some of them fragments such as
    // ":" or "(see" that begin like a shortcut but are not one.
    while (text.size() < units) {
        if (rng.bounded(12) == 0)
            text += QLatin1String(emoticons[rng.bounded(int(std::size(emoticons)))]);
        else
            text += QLatin1String(words[rng.bounded(int(std::size(words)))]);
        // About one separator in fifteen ends a sentence with a newline instead of a space.
        text += rng.bounded(15) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    // Truncation can cut the last token in half, so the text may end in a partial shortcut.
    text.truncate(units);
    return text;
}

const QString &megabyteText()
{
    // The static lambda builds and checks the text once per process; the first benchmark to call
    // it pays for that, before its timed loop starts.
    static const QString text = [] {
        // 1 << 20 = 1048576 UTF-16 units, i.e. 2 MiB of QChar data.
        QString t = messageLikeText(1 << 20);
        if (parseEmoticons(t) != reference::directParseEmoticons(t))
            std::abort(); // the two must agree before their speed means anything
        return t;
    }();
    return text;
}

void BM_ParseEmoticons(benchmark::State &state)
{
    const QString &text = megabyteText();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseEmoticons(text));
    // Throughput counts UTF-16 units times sizeof(QChar), so each iteration over 1048576 units
    // reports 2 MiB.
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
    // One extra, untimed parse after the loop supplies the match count for the report.
    state.counters["matches"] = double(parseEmoticons(text).size());
}

void BM_DirectParseEmoticons(benchmark::State &state)
{
    const QString &text = megabyteText();
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::directParseEmoticons(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}

void BM_ParseShortMessage(benchmark::State &state)
{
    // With the same seed, these 120 units are the first 120 units of the megabyte text.
    const QString text = messageLikeText(120);
    for (auto _ : state)
        benchmark::DoNotOptimize(parseEmoticons(text));
}

void BM_DirectParseShortMessage(benchmark::State &state)
{
    const QString text = messageLikeText(120);
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::directParseEmoticons(text));
}

} // namespace

// Milliseconds suit the megabyte runs and microseconds the 120-unit messages.
BENCHMARK(BM_ParseEmoticons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectParseEmoticons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseShortMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectParseShortMessage)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
