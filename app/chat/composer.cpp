// SPDX-License-Identifier: GPL-3.0-or-later
#include "composer.h"

#include "emoticons.h"

#include <algorithm>

namespace tolvan::chat {

Composer::Composer(QObject *parent) : QObject(parent) {}

void Composer::setText(const QString &text)
{
    // Equal text returns early, so nothing is emitted and the typing publisher is not called
    // again.
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    // The flag changes only when the box goes between empty and non-empty, so the publisher runs
    // once per change and not on every keystroke: "" to "h" publishes true, "h" to "hi" publishes
    // nothing, "hi" to "" publishes false.
    if (!text.isEmpty() && !m_typing) {
        m_typing = true;
        emit typingFlagChanged();
        if (m_publish)
            m_publish(true);
    } else if (text.isEmpty() && m_typing) {
        clearTypingFlag();
    }
}

void Composer::clearTypingFlag()
{
    // This guard keeps false from being published twice, for example when a send clears a box that
    // is already empty.
    if (!m_typing)
        return;
    m_typing = false;
    emit typingFlagChanged();
    if (m_publish)
        m_publish(false);
}

void Composer::setMode(const QString &mode)
{
    if (mode == m_mode || (mode != QLatin1String("type") && mode != QLatin1String("handwrite")))
        return;
    m_mode = mode;
    emit modeChanged();
}

QStringList Composer::palette()
{
    return {QStringLiteral("#000000"), QStringLiteral("#FF0000"), QStringLiteral("#00FF00"), QStringLiteral("#0000FF"),
            QStringLiteral("#FFFF00"), QStringLiteral("#FF00FF"), QStringLiteral("#00FFFF"), QStringLiteral("#FFA500"),
            QStringLiteral("#800080"), QStringLiteral("#008000"), QStringLiteral("#000080"), QStringLiteral("#800000")};
}

QJsonObject Composer::formattingRecord() const
{
    // With nothing set the record is empty. Otherwise bold and italic are always present, and
    // color is added only when chosen.
    if (!m_bold && !m_italic && m_color.isEmpty())
        return {};
    QJsonObject record{{QStringLiteral("bold"), m_bold}, {QStringLiteral("italic"), m_italic}};
    if (!m_color.isEmpty())
        record.insert(QStringLiteral("color"), m_color);
    return record;
}

void Composer::setFormatPopupOpen(bool open)
{
    // Closing an already closed popup still goes on while the palette is open, because closing the
    // format popup also closes its palette.
    if (open == m_formatPopup && (open || !m_palette))
        return;
    m_formatPopup = open;
    if (!open)
        m_palette = false;
    emit popupsChanged();
}

void Composer::setPaletteOpen(bool open)
{
    if (open == m_palette)
        return;
    m_palette = open;
    emit popupsChanged();
}

void Composer::setEmoticonPickerOpen(bool open)
{
    if (open == m_picker)
        return;
    m_picker = open;
    emit popupsChanged();
}

void Composer::toggleBold()
{
    m_bold = !m_bold;
    emit formattingChanged();
}

void Composer::toggleItalic()
{
    m_italic = !m_italic;
    emit formattingChanged();
}

void Composer::chooseColor(const QString &color)
{
    // Uppercasing lets "#ff0000" match a stored "#FF0000", so choosing the current colour again
    // clears it.
    const QString chosen = color.toUpper();
    m_color = (chosen == m_color) ? QString() : chosen;
    emit formattingChanged();
    setPaletteOpen(false);
}

int Composer::insertEmoticon(const QString &emoticonId, int selectionStart, int selectionEnd)
{
    const auto emoticon = client::getEmoticonById(emoticonId);
    if (!emoticon || emoticon->shortcuts.isEmpty())
        return -1;
    const int size = int(m_text.size());
    // A reversed or out-of-range selection is normalised: for text "abc" with selection (5, 1),
    // start is 1 and end is 3.
    int start = std::clamp(std::min(selectionStart, selectionEnd), 0, size);
    int end = std::clamp(std::max(selectionStart, selectionEnd), 0, size);
    const QString insert = emoticon->shortcuts.first() + QLatin1Char(' ');
    setText(m_text.left(start) + insert + m_text.mid(end));
    setEmoticonPickerOpen(false);
    // The caret goes just past the insert: with start 1 and shortcut ":)", the insert ":) " is 3
    // long, so the caret is at 4.
    const int caret = start + int(insert.size());
    emit caretRequested(caret);
    return caret;
}

bool Composer::handleKey(int key, int modifiers)
{
    const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    // Shift+Enter is not taken and returns false, so the view keeps its default newline.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(modifiers & Qt::ShiftModifier)) {
        emit sendRequested();
        return true;
    }
    if (command && key == Qt::Key_B) {
        toggleBold();
        return true;
    }
    if (command && key == Qt::Key_I) {
        toggleItalic();
        return true;
    }
    return false;
}

} // namespace tolvan::chat
