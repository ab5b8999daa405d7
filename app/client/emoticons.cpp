// SPDX-License-Identifier: GPL-3.0-or-later
#include "emoticons.h"

#include <algorithm>
#include <array>
#include <QHash>
#include <QVariantMap>
#include <vector>

namespace tolvan::client {

namespace {

// One row of the fixed table; a shortcut list shorter than four leaves its trailing places null,
// and `tables()` skips them.
struct Row
{
    const char16_t *id;
    const char16_t *name;
    std::array<const char16_t *, 4> shortcuts; // unused places are null
    const char16_t *category;
};

// The fixed table, in picker order.
const Row kRows[] = {
    {u"regular_smile", u"Smile", {u":)", u":-)"}, u"smile"},
    {u"sad_smile", u"Sad", {u":(", u":-("}, u"smile"},
    {u"wink_smile", u"Wink", {u";)", u";-)"}, u"smile"},
    {u"tongue_smile", u"Tongue", {u":P", u":-P", u":p", u":-p"}, u"smile"},
    {u"teeth_smile", u"Big Grin", {u":D", u":-D", u":d", u":-d"}, u"smile"},
    {u"confused_smile", u"Confused", {u":S", u":-S", u":s", u":-s"}, u"smile"},
    {u"cry_smile", u"Crying", {u":'(", u":'-("}, u"smile"},
    {u"angry_smile", u"Angry", {u":@", u":-@"}, u"smile"},
    {u"angel_smile", u"Angel", {u"(A)", u"(a)"}, u"smile"},
    {u"devil_smile", u"Devil", {u"(6)"}, u"smile"},
    {u"red_smile", u"Embarrassed", {u":$", u":-$"}, u"smile"},
    {u"shades_smile", u"Cool", {u"(H)", u"(h)", u"8-)"}, u"smile"},
    {u"omg_smile", u"Surprised", {u":O", u":-O", u":o", u":-o"}, u"smile"},
    {u"what_smile", u"Wondering", {u":|", u":-|"}, u"smile"},
    {u"kiss", u"Kiss", {u":*", u":-*", u"(K)", u"(k)"}, u"smile"},
    {u"baring_teeth_smile", u"Baring Teeth", {u"8o|", u"8-o|"}, u"smile"},
    {u"eye_rolling_smile", u"Eye Rolling", {u"8-)", u"8)"}, u"smile"},
    {u"idk_smile", u"I Don't Know", {u":^)"}, u"smile"},
    {u"nerd_smile", u"Nerd", {u"8-|", u"8|", u"B-|", u"B|"}, u"smile"},
    {u"party_smile", u"Party", {u"<O)", u"<o)"}, u"smile"},
    {u"sarcastic_smile", u"Sarcastic", {u"^o)", u"^O)"}, u"smile"},
    {u"secret_telling_smile", u"Secret Telling", {u":-#", u":#"}, u"smile"},
    {u"sick_smile", u"Sick", {u"+o(", u"+O("}, u"smile"},
    {u"sleepy_smile", u"Sleepy", {u"|-)", u"I-)", u"I)"}, u"smile"},
    {u"thinking_smile", u"Thinking", {u"*-)", u"*)", u":-?", u":?"}, u"smile"},
    {u"zip_smile", u"Zipped Lips", {u":-X", u":X", u":-x", u":x"}, u"smile"},
    {u"heart", u"Heart", {u"(L)", u"(l)", u"<3"}, u"object"},
    {u"broken_heart", u"Broken Heart", {u"(U)", u"(u)"}, u"object"},
    {u"rose", u"Rose", {u"(F)", u"(f)"}, u"object"},
    {u"wilted_rose", u"Wilted Rose", {u"(W)", u"(w)"}, u"object"},
    {u"cake", u"Cake", {u"(^)"}, u"object"},
    {u"present", u"Present", {u"(G)", u"(g)"}, u"object"},
    {u"beer_mug", u"Beer", {u"(B)", u"(b)"}, u"object"},
    {u"martini", u"Martini", {u"(D)", u"(d)"}, u"object"},
    {u"coffee", u"Coffee", {u"(C)", u"(c)"}, u"object"},
    {u"phone", u"Phone", {u"(T)", u"(t)"}, u"object"},
    {u"camera", u"Camera", {u"(P)", u"(p)"}, u"object"},
    {u"film", u"Film", {u"(~)"}, u"object"},
    {u"note", u"Music Note", {u"(8)"}, u"object"},
    {u"envelope", u"Email", {u"(E)", u"(e)"}, u"object"},
    {u"clock", u"Clock", {u"(O)", u"(o)"}, u"object"},
    {u"lightbulb", u"Light Bulb", {u"(I)", u"(i)"}, u"object"},
    {u"airplane", u"Airplane", {u"(AP)", u"(ap)"}, u"object"},
    {u"bowl", u"Bowl", {u"(||)"}, u"object"},
    {u"car", u"Car", {u"(AU)", u"(au)"}, u"object"},
    {u"computer", u"Computer", {u"(CO)", u"(co)"}, u"object"},
    {u"island", u"Island", {u"(IP)", u"(ip)"}, u"object"},
    {u"mobile_phone", u"Mobile Phone", {u"(MP)", u"(mp)"}, u"object"},
    {u"money", u"Money", {u"(MO)", u"(mo)"}, u"object"},
    {u"pizza", u"Pizza", {u"(PI)", u"(pi)"}, u"object"},
    {u"plate", u"Plate", {u"(PL)", u"(pl)"}, u"object"},
    {u"soccer", u"Soccer Ball", {u"(SO)", u"(so)"}, u"object"},
    {u"umbrella", u"Umbrella", {u"(UM)", u"(um)"}, u"object"},
    {u"star", u"Star", {u"(*)"}, u"symbol"},
    {u"moon", u"Moon", {u"(S)", u"(s)"}, u"symbol"},
    {u"thumbs_up", u"Thumbs Up", {u"(Y)", u"(y)"}, u"symbol"},
    {u"thumbs_down", u"Thumbs Down", {u"(N)", u"(n)"}, u"symbol"},
    {u"lightning", u"Lightning", {u"(LI)", u"(li)"}, u"symbol"},
    {u"stormy", u"Stormy", {u"(ST)", u"(st)"}, u"symbol"},
    {u"cat", u"Cat", {u"(@)"}, u"other"},
    {u"dog", u"Dog", {u"(&)"}, u"other"},
    {u"bat", u"Bat", {u"(%)"}, u"other"},
    {u"guy", u"Guy", {u"(Z)", u"(z)"}, u"other"},
    {u"girl", u"Girl", {u"(X)", u"(x)"}, u"other"},
    {u"guy_hug", u"Guy Hug", {u"({)"}, u"other"},
    {u"girl_hug", u"Girl Hug", {u"(})"}, u"other"},
    {u"messenger", u"Tolvan Messenger", {u"(M)", u"(m)"}, u"other"},
    {u"black_sheep", u"Black Sheep", {u"(BAH)", u"(bah)"}, u"other"},
    {u"snail", u"Snail", {u"(SN)", u"(sn)"}, u"other"},
};

/// Aho-Corasick automaton over the shortcuts, complete (every state has a move for every symbol),
/// so a scan costs one table step per UTF-16 unit. Shortcuts are ASCII; every other unit is the
/// "no shortcut character" symbol 0.
struct Matcher
{
    // A pattern that ends at a state: its priority rank and its length, from which the scan works
    // out where the occurrence starts.
    struct Output
    {
        quint16 rank; // index in the search list: the lower, the higher the priority
        quint16 length;
    };
    // Maps each ASCII unit to a compact symbol number, given in first-seen order while building.
    // Symbol 0 is left for every unit that appears in no shortcut, which is why `symbolCount`
    // starts at 1.
    std::array<quint8, 128> symbolOf{};
    int symbolCount = 1;
    // State numbers are stored as quint16, so the automaton must stay under 65536 states for the
    // casts in `build` to hold.
    std::vector<quint16> next;        // state * symbolCount + symbol
    std::vector<quint32> outputBegin; // outputs of state s: [outputBegin[s], outputBegin[s + 1])
    std::vector<Output> outputs;

    // Builds `next`, `outputBegin` and `outputs` from `patterns`; a pattern's index in the list
    // becomes the rank its matches report.
    void build(const QStringList &patterns);
};

struct Tables
{
    QList<Emoticon> table;
    QHash<QString, QString> lookup;      // shortcut → id
    QHash<QString, qsizetype> indexById; // id → table row
    QStringList searchList;
    QList<qsizetype> rowOfRank; // search-list rank → table row of the lookup's emoticon
    Matcher matcher;
};

void Matcher::build(const QStringList &patterns)
{
    // Symbols are numbered in pattern order. With the search list, the first pattern is "(BAH)",
    // so "(" gets 1, "B" 2, "A" 3, "H" 4 and ")" 5. The assert holds every unit below 128 because
    // `symbolOf` has only 128 places.
    for (const QString &p : patterns)
        for (QChar c : p) {
            Q_ASSERT(c.unicode() < 128);
            if (!symbolOf[c.unicode()])
                symbolOf[c.unicode()] = quint8(symbolCount++);
        }

    // Trie, with the patterns ending at each state.
    std::vector<std::vector<int>> children(1, std::vector<int>(symbolCount, -1));
    // `ends[s]` lists the patterns ending at state s; state 0 is the root, and -1 in `children`
    // means no edge yet.
    std::vector<std::vector<Output>> ends(1);
    for (qsizetype rank = 0; rank < patterns.size(); ++rank) {
        int state = 0;
        for (QChar c : patterns[rank]) {
            const int sym = symbolOf[c.unicode()];
            // A missing edge creates a new state, appended to both `children` and `ends` so that
            // state numbers stay equal to their index.
            if (children[state][sym] < 0) {
                children[state][sym] = int(children.size());
                children.emplace_back(symbolCount, -1);
                ends.emplace_back();
            }
            state = children[state][sym];
        }
        // Records the pattern at the state its last unit reaches, with its rank and its length in
        // UTF-16 units.
        ends[state].push_back({quint16(rank), quint16(patterns[rank].size())});
    }

    // Breadth-first: failure links, complete moves, and outputs inherited along the failure links.
    const int states = int(children.size());
    // Zero-filled, so any move not set below leads back to the root.
    next.assign(size_t(states) * symbolCount, 0);
    std::vector<int> fail(states, 0);
    std::vector<int> queue;
    queue.reserve(states);
    // The root's children have the root as failure state (`fail` starts at 0) and seed the
    // breadth-first queue.
    for (int sym = 0; sym < symbolCount; ++sym) {
        const int child = children[0][sym];
        if (child >= 0) {
            next[sym] = quint16(child);
            queue.push_back(child);
        }
    }
    // Breadth-first order puts each failure state, which is shallower, before the states that fail
    // to it. So its outputs and its row of `next` are complete by the time they are copied.
    for (size_t head = 0; head < queue.size(); ++head) {
        const int s = queue[head];
        // Inherits the outputs of the failure state. For example, the state for "(*)" fails to the
        // state for "*)", so reaching it reports both shortcuts.
        for (const Output &o : ends[fail[s]])
            ends[s].push_back(o);
        for (int sym = 0; sym < symbolCount; ++sym) {
            const int child = children[s][sym];
            if (child >= 0) {
                // A child's failure state is the failure state's move on the same symbol, already
                // complete because of the breadth-first order.
                fail[child] = next[size_t(fail[s]) * symbolCount + sym];
                next[size_t(s) * symbolCount + sym] = quint16(child);
                queue.push_back(child);
            } else {
                // A missing edge borrows the failure state's move, which makes the automaton
                // complete: one table step per unit, never a chain of failure links.
                next[size_t(s) * symbolCount + sym] = next[size_t(fail[s]) * symbolCount + sym];
            }
        }
    }
    // The symbol of non-shortcut characters never leaves the root.
    for (int s = 0; s < states; ++s)
        next[size_t(s) * symbolCount] = 0;

    // Flattens `ends` into one array; the extra entry at `states` lets `outputBegin[s + 1]` close
    // the range of the last state.
    outputBegin.assign(states + 1, 0);
    for (int s = 0; s < states; ++s) {
        outputBegin[s] = quint32(outputs.size());
        outputs.insert(outputs.end(), ends[s].begin(), ends[s].end());
    }
    outputBegin[states] = quint32(outputs.size());
}

// Builds the shared tables on first call through a function-local static, whose initialisation C++
// runs once even with concurrent callers; later calls return the same object.
const Tables &tables()
{
    static const Tables t = [] {
        Tables t;
        for (const Row &row : kRows) {
            Emoticon e;
            e.id = QString::fromUtf16(row.id);
            e.name = QString::fromUtf16(row.name);
            for (const char16_t *s : row.shortcuts)
                if (s)
                    e.shortcuts.append(QString::fromUtf16(s));
            // Made from the id, so `source()` becomes "qrc:/emoticons/<id>.gif".
            e.imageUrl = QStringLiteral("/emoticons/") + e.id + QStringLiteral(".gif");
            e.category = QString::fromUtf16(row.category);
            // The current table size is recorded before the append, so it equals the row the
            // emoticon is about to take.
            t.indexById.insert(e.id, t.table.size());
            t.table.append(e);
        }
        // Each distinct shortcut enters the search list once, at its first appearance, while the
        // lookup keeps the last owner. "8-)" appears under both Cool and Eye Rolling: it is listed
        // at Cool's position but maps to eye_rolling_smile.
        for (const Emoticon &e : std::as_const(t.table))
            for (const QString &s : e.shortcuts) {
                if (!t.lookup.contains(s))
                    t.searchList.append(s); // first-appearance order
                t.lookup.insert(s, e.id);   // the later entry wins
            }
        // A stable sort keeps first-appearance order among equal lengths; longest first makes a
        // longer shortcut take its units before any shorter one inside it.
        std::stable_sort(t.searchList.begin(), t.searchList.end(),
                         [](const QString &a, const QString &b) { return a.size() > b.size(); });
        // Goes through the lookup, so a match of a shared shortcut gives the same emoticon as
        // `getEmoticonByShortcut`.
        for (const QString &s : std::as_const(t.searchList))
            t.rowOfRank.append(t.indexById.value(t.lookup.value(s)));
        // Built from the sorted list, so an output's rank is directly its priority.
        t.matcher.build(t.searchList);
        return t;
    }();
    return t;
}

// The map QML receives; `source` is worked out from `imageUrl`.
QVariantMap emoticonToMap(const Emoticon &e)
{
    return {{QStringLiteral("id"), e.id},
            {QStringLiteral("name"), e.name},
            {QStringLiteral("shortcuts"), e.shortcuts},
            {QStringLiteral("imageUrl"), e.imageUrl},
            {QStringLiteral("source"), e.source()},
            {QStringLiteral("category"), e.category}};
}

} // namespace

const QList<Emoticon> &emoticonTable()
{
    return tables().table;
}
const QHash<QString, QString> &emoticonLookup()
{
    return tables().lookup;
}
const QStringList &emoticonSearchList()
{
    return tables().searchList;
}

QList<EmoticonMatch> parseEmoticons(QStringView text)
{
    const Tables &t = tables();
    const Matcher &m = t.matcher;
    const qsizetype n = text.size();

    // Pass 1: every occurrence of every shortcut, bucketed by search-list rank. Within a bucket the
    // occurrences come in ascending position, since one shortcut has one length.
    std::vector<std::vector<qsizetype>> byRank(t.searchList.size());
    bool any = false;
    // Units at or above 128 take symbol 0 and so return to the root, breaking any partial match.
    const char16_t *units = text.utf16();
    quint32 state = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = units[i];
        const quint32 sym = u < 128 ? m.symbolOf[u] : 0;
        state = m.next[size_t(state) * m.symbolCount + sym];
        const quint32 begin = m.outputBegin[state], end = m.outputBegin[state + 1];
        for (quint32 k = begin; k < end; ++k) {
            // Start position is end + 1 − length. In "hi :)", ":)" completes at i = 4 with length
            // 2, giving start 3.
            byRank[m.outputs[k].rank].push_back(i + 1 - m.outputs[k].length);
            any = true;
        }
    }
    // Returns without allocating the claim map when no shortcut occurs at all.
    if (!any)
        return {};

    // Pass 2: shortcuts in priority order; each one's occurrences left to right, skipping those
    // that overlap its own previous occurrence; an occurrence counts if none of its units is
    // claimed.
    std::vector<quint8> claimed(size_t(n), 0);
    struct Found
    {
        qsizetype start;
        qsizetype rank;
    };
    std::vector<Found> found;
    for (qsizetype rank = 0; rank < qsizetype(byRank.size()); ++rank) {
        const qsizetype len = t.searchList[rank].size();
        qsizetype searchFrom = 0;
        for (qsizetype start : byRank[rank]) {
            // `searchFrom` moves past each occurrence taken in turn, even one then rejected as
            // claimed, so the next occurrence of the same shortcut must start after it.
            if (start < searchFrom)
                continue;
            searchFrom = start + len;
            bool free = true;
            for (qsizetype k = start; k < start + len; ++k)
                free = free && !claimed[size_t(k)];
            // An occurrence that shares any unit with a match of higher priority is dropped. In
            // "(*)", "(*)" ranks before "*)", claims all three units, and the "*)" at 1 is
            // dropped.
            if (!free)
                continue;
            std::fill(claimed.begin() + start, claimed.begin() + start + len, quint8(1));
            found.push_back({start, rank});
        }
    }
    // Claimed ranges are disjoint, so the starts are distinct and the sort's lack of stability
    // cannot reorder anything.
    std::sort(found.begin(), found.end(),
              [](const Found &a, const Found &b) { return a.start < b.start; });

    QList<EmoticonMatch> matches;
    matches.reserve(qsizetype(found.size()));
    for (const Found &f : found) {
        const QString &shortcut = t.searchList[f.rank];
        // The end index is exclusive: start plus the shortcut's length.
        matches.append(
            {shortcut, t.table[t.rowOfRank[f.rank]], f.start, f.start + shortcut.size()});
    }
    return matches;
}

// Returns a copy of the table row, or nothing for an unknown id.
std::optional<Emoticon> getEmoticonById(const QString &id)
{
    const Tables &t = tables();
    const auto it = t.indexById.constFind(id);
    if (it == t.indexById.constEnd())
        return std::nullopt;
    return t.table[*it];
}

// Resolves through the lookup, so a shortcut owned by two emoticons gives the later one.
std::optional<Emoticon> getEmoticonByShortcut(const QString &shortcut)
{
    const auto it = tables().lookup.constFind(shortcut);
    if (it == tables().lookup.constEnd())
        return std::nullopt;
    return getEmoticonById(*it);
}

// Cuts the text at each match. Gaps of zero length add no text run, so adjacent emoticons give
// consecutive picture runs. For example, "a:)b" gives text "a", picture ":)", text "b".
QList<EmoticonRun> emoticonRuns(QStringView text)
{
    QList<EmoticonRun> runs;
    qsizetype pos = 0;
    for (const EmoticonMatch &match : parseEmoticons(text)) {
        if (match.startIndex > pos)
            runs.append({EmoticonRun::Text, text.mid(pos, match.startIndex - pos).toString(),
                         std::nullopt});
        runs.append({EmoticonRun::Picture, match.shortcut, match.emoticon});
        pos = match.endIndex;
    }
    if (pos < text.size())
        runs.append({EmoticonRun::Text, text.mid(pos).toString(), std::nullopt});
    return runs;
}

// --- EmoticonListModel ---

EmoticonListModel::EmoticonListModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list: any valid parent has no rows.
int EmoticonListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(emoticonTable().size());
}

QVariant EmoticonListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are out of range or belong to another model.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Emoticon &e = emoticonTable()[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return e.name;
    case IdRole:
        return e.id;
    case ShortcutRole:
        // The first shortcut is the main one; `value(0)` gives empty text if a row had none.
        return e.shortcuts.value(0);
    case ShortcutsRole:
        return e.shortcuts;
    case ImageUrlRole:
        return e.imageUrl;
    case SourceRole:
        return e.source();
    case CategoryRole:
        return e.category;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmoticonListModel::roleNames() const
{
    return {{IdRole, "emoticonId"},       {NameRole, "name"},         {ShortcutRole, "shortcut"},
            {ShortcutsRole, "shortcuts"}, {ImageUrlRole, "imageUrl"}, {SourceRole, "source"},
            {CategoryRole, "category"}};
}

// --- EmoticonRunModel ---

EmoticonRunModel::EmoticonRunModel(QObject *parent) : QAbstractListModel(parent) {}

// Equal text returns without resetting; otherwise the runs are recomputed in full and the model
// reset around them.
void EmoticonRunModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    beginResetModel();
    m_text = text;
    m_runs = emoticonRuns(m_text);
    endResetModel();
    // This signal also serves as the notifier of `emoticonCount`.
    emit textChanged();
}

// Counted afresh on each read from the current runs.
int EmoticonRunModel::emoticonCount() const
{
    return int(std::count_if(m_runs.cbegin(), m_runs.cend(),
                             [](const EmoticonRun &r) { return r.kind == EmoticonRun::Picture; }));
}

int EmoticonRunModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_runs.size());
}

QVariant EmoticonRunModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmoticonRun &run = m_runs[index.row()];
    switch (role) {
    case KindRole:
        return run.kind == EmoticonRun::Picture ? QStringLiteral("emoticon")
                                                : QStringLiteral("text");
    case Qt::DisplayRole:
    case TextRole:
        return run.text;
    case IdRole:
        // Text runs carry no emoticon, so these roles give empty text for them.
        return run.emoticon ? run.emoticon->id : QString();
    case NameRole:
        return run.emoticon ? run.emoticon->name : QString();
    case SourceRole:
        return run.emoticon ? run.emoticon->source() : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> EmoticonRunModel::roleNames() const
{
    return {{KindRole, "kind"},
            {TextRole, "text"},
            {IdRole, "emoticonId"},
            {NameRole, "name"},
            {SourceRole, "source"}};
}

// --- Emoticons ---

Emoticons::Emoticons(QObject *parent) : QObject(parent), m_table(this) {}

// Turns each match into a map for QML; the positions are UTF-16 indices, end exclusive.
QVariantList Emoticons::parse(const QString &text) const
{
    QVariantList out;
    for (const EmoticonMatch &m : client::parseEmoticons(text))
        out.append(QVariantMap{{QStringLiteral("shortcut"), m.shortcut},
                               {QStringLiteral("emoticonId"), m.emoticon.id},
                               {QStringLiteral("name"), m.emoticon.name},
                               {QStringLiteral("source"), m.emoticon.source()},
                               {QStringLiteral("startIndex"), m.startIndex},
                               {QStringLiteral("endIndex"), m.endIndex}});
    return out;
}

QVariantMap Emoticons::byShortcut(const QString &shortcut) const
{
    const auto e = client::getEmoticonByShortcut(shortcut);
    return e ? emoticonToMap(*e) : QVariantMap();
}

QVariantMap Emoticons::byId(const QString &id) const
{
    const auto e = client::getEmoticonById(id);
    return e ? emoticonToMap(*e) : QVariantMap();
}

} // namespace tolvan::client
