// The thin layer of window-toolkit behaviours that the screens rely on.
//
// The screens were laid out for a toolkit whose controls behave a little differently from Qt's:
//   - a radio button's click handler also runs when the program checks the button;
//   - a text's change handler also runs when the program sets the text;
//   - a key-press handler sees each typed character first and may drop it (or replace it);
//   - an input that is open shows the window colour, a grey one the menu colour;
//   - a field's length limit applies to typing only, never to a text the program sets;
//   - masked edits for IP addresses, password edits that show '*', and a string grid whose row 0
//     is its heading.
// Every handler here runs synchronously inside the call that caused it, so handlers nest the way
// the screens expect (clearing a text runs that text's change handler before the caller goes on).
// Handlers are owned by the control they watch and go away with it.
#pragma once

#include <QColor>
#include <QString>
#include <QTableWidget>
#include <functional>
#include <string>
#include <string_view>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QWidget;

namespace kx::ui {

// Texts from the bridge and for it are 8-bit, as the configuration block holds them: shown one
// character per byte, and read back one byte per character.
inline QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string Bytes8(const QString& text) {
  return text.toLatin1().toStdString();
}

// Runs `handler` each time `button` becomes checked, whether the user clicked it or the program
// called setChecked(true). Unchecking runs nothing; checking an already checked button runs
// nothing.
void OnCheck(QAbstractButton* button, std::function<void()> handler);

// Runs `handler` each time the text of `edit` changes, typed or set by the program. Setting the
// text it already holds runs nothing.
void OnChange(QLineEdit* edit, std::function<void()> handler);
// Same for a combo box: its edit text when it is editable, its selected item's text otherwise.
void OnChange(QComboBox* box, std::function<void()> handler);

// Character codes a key-press handler sees besides the printable characters.
inline constexpr char32_t kKeyBackspace = 8;
inline constexpr char32_t kKeyEnter = 13;
inline constexpr char32_t kKeyEscape = 27;

// Sees every character typed into `widget` (a QLineEdit, or an editable QComboBox) before the
// widget does: printable characters as their code, Backspace 8, Enter 13, Escape 27, Ctrl with a
// letter 1..26. Keys that type no character (Delete, arrows, Tab, function keys) pass by
// unseen. The handler may set `key` to 0 to drop the character, or to another printable
// character to type that one instead.
using KeyPressHandler = std::function<void(char32_t& key)>;
void OnKeyPress(QWidget* widget, KeyPressHandler handler);

// Background colours of inputs.
enum class InputColour {
  kWindow,          // an open input
  kMenu,            // a grey (disabled) input
  kInactiveBorder,  // an input waiting while the program works (the bridge list during discovery)
};
QColor ColourValue(InputColour colour);
// Paints the input's background in `colour`, enabled or not.
void SetColour(QWidget* input, InputColour colour);
// Open: enabled with the window colour. Grey: disabled with the menu colour.
void SetOpen(QWidget* input, bool open);

// Typing limits. A limit applies to what the user types or pastes; a text the program puts into
// the field is shown whole, however long (a cut text would be written back cut). SetTypingLimit
// gives `edit` its limit; ShowWholeText and MakeRoomFor lengthen the field's room for a text of the
// program: the user may edit such a text but not lengthen it beyond that room, and once the user
// has shortened it to the limit, the limit holds again.
void SetTypingLimit(QLineEdit* edit, int limit);
// Sets `text` in `edit` (a change, as setText) without cutting it to the typing limit.
void ShowWholeText(QLineEdit* edit, const QString& text);
// Lets `edit` take a text of `length` characters that the program sets by other means (a combo
// box puts the text of its chosen item into its field).
void MakeRoomFor(QLineEdit* edit, int length);

// Makes `edit` the masked edit of an IP address: four groups of up to three digits separated by
// dots, unfilled places shown as blanks, at most 15 characters. text() returns the digits and
// dots without the blanks ("192.168.0.1" however the groups were filled).
void SetIpAddressMask(QLineEdit* edit);
// Makes `edit` a password edit that shows '*' for each character, at most maxLength characters.
void SetPasswordEdit(QLineEdit* edit, int maxLength);

// A grid of texts addressed by (column, row) where row 0 is the fixed heading row: its cells are
// the column headings; rows 1..rowCount-1 are the body. Cells are read-only for the user.
class TextGrid : public QTableWidget {
 public:
  TextGrid(int columnCount, int rowCount, QWidget* parent = nullptr);

  int ColCount() const { return columnCount(); }
  int RowCount() const { return rowCount() + 1; }
  // Empty text for a cell outside the grid.
  QString Cell(int column, int row) const;
  // A cell outside the grid is ignored.
  void SetCell(int column, int row, const QString& text);
};

}  // namespace kx::ui
