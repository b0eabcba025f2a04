#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

/// The one place where the program shows a text to the user in a modal box.
///
/// The program shows modal boxes; tests install a presenter that records the texts instead,
/// so that nothing ever waits for a click.
namespace MessageDisplay {

enum class Kind { Error, Information };

using Presenter = std::function<void(Kind kind, const QString& text)>;

/// Shows an error's text in a modal error box with an OK button.
void showError(const QString& text);
/// Shows a text in a modal message box with an OK button.
void showMessage(const QString& text);

/// \brief The modal box the program shows for a text: an OK button, the text as plain text (never
/// markup), made readable and short enough to fit the screen (readableText()).
[[nodiscard]] std::unique_ptr<QMessageBox> makeBox(Kind kind, const QString& text, QWidget* parent);

/// Replaces the presenter; an empty one restores the modal boxes. Returns the one replaced.
Presenter setPresenter(Presenter presenter);

} // namespace MessageDisplay
