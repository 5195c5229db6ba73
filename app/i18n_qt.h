// Re-captioning of windows in place when the interface language changes.
// Captions, hints, placeholders, menu items and combo items are mapped with
// TrControlText, so the walk works from whichever language they are in.
#pragma once

class QObject;

namespace vek {

// Re-captions one object: a widget's caption (not for combo boxes and edit
// controls) and hint, an edit's placeholder, a menu item's text, a combo
// box's items (its selection is kept). Other objects are left alone.
void TranslateComponent(QObject* component);

// TranslateComponent on the object and, recursively, on everything it owns.
// Separate windows it owns (dialogs, text windows) are not entered: their
// owners walk them. Popup menus are part of their owner and are walked.
void TranslateControlTree(QObject* component);

}  // namespace vek
