// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tolvan::chat {

/// The chat window's composer state: the text, the input mode, the formatting applied to typed
/// messages, the typing flag and which pop-ups show. Keys and pop-up choices come in from the view;
/// the typing flag goes out through `setTypingPublisher`.
class Composer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the chat window")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool bold READ bold NOTIFY formattingChanged)
    Q_PROPERTY(bool italic READ italic NOTIFY formattingChanged)
    Q_PROPERTY(QString color READ color NOTIFY formattingChanged)
    Q_PROPERTY(QStringList palette READ palette CONSTANT)
    Q_PROPERTY(bool formatPopupOpen READ formatPopupOpen WRITE setFormatPopupOpen NOTIFY popupsChanged)
    Q_PROPERTY(bool paletteOpen READ paletteOpen WRITE setPaletteOpen NOTIFY popupsChanged)
    Q_PROPERTY(bool emoticonPickerOpen READ emoticonPickerOpen WRITE setEmoticonPickerOpen NOTIFY popupsChanged)
    Q_PROPERTY(bool typingFlag READ typingFlag NOTIFY typingFlagChanged)
public:
    explicit Composer(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString mode() const { return m_mode; }
    /// "type" or "handwrite"; anything else is ignored.
    void setMode(const QString &mode);

    bool bold() const { return m_bold; }
    bool italic() const { return m_italic; }
    /// "#RRGGBB", or empty when no colour is chosen.
    QString color() const { return m_color; }
    static QStringList palette();
    /// {bold, italic, color} when any is set; empty otherwise.
    QJsonObject formattingRecord() const;

    bool formatPopupOpen() const { return m_formatPopup; }
    void setFormatPopupOpen(bool open);
    bool paletteOpen() const { return m_palette; }
    void setPaletteOpen(bool open);
    bool emoticonPickerOpen() const { return m_picker; }
    void setEmoticonPickerOpen(bool open);

    bool typingFlag() const { return m_typing; }
    /// Called with true when the box stops being empty, false when it empties or a send starts.
    void setTypingPublisher(std::function<void(bool)> publish) { m_publish = std::move(publish); }
    /// Clears the typing flag (publishing false when it was set).
    void clearTypingFlag();

    Q_INVOKABLE void toggleBold();
    Q_INVOKABLE void toggleItalic();
    /// Sets that colour, or clears it when it is the current one; closes the palette.
    Q_INVOKABLE void chooseColor(const QString &color);
    Q_INVOKABLE void resetToBlack() { chooseColor(QStringLiteral("#000000")); }

    /// Replaces the selection [start, end) (or inserts at the caret when equal) with the emoticon's
    /// first shortcut and a space, closes the picker and answers the new caret position; -1 for an
    /// unknown emoticon.
    Q_INVOKABLE int insertEmoticon(const QString &emoticonId, int selectionStart, int selectionEnd);

    /// A key press in the message box. Answers true when the key is taken (its default action
    /// suppressed): Enter without Shift asks to send, Ctrl/Cmd+B and +I toggle bold and italic.
    Q_INVOKABLE bool handleKey(int key, int modifiers);

signals:
    void textChanged();
    void modeChanged();
    void formattingChanged();
    void popupsChanged();
    void typingFlagChanged();
    void sendRequested();
    /// The view puts the caret there and focuses the box.
    void caretRequested(int position);

private:
    QString m_text;
    QString m_mode = QStringLiteral("type");
    bool m_bold = false;
    bool m_italic = false;
    QString m_color;
    bool m_formatPopup = false;
    bool m_palette = false;
    bool m_picker = false;
    bool m_typing = false;
    std::function<void(bool)> m_publish;
};

} // namespace tolvan::chat
