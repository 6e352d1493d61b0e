// Helpers shared by the panel plug-ins (localization and planner panels): the window
// lock, a guard for building widgets from another thread, and the menu item that a
// menu callback was called for.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_.H>
#include <FL/Fl_Menu_Item.H>

#include <cstring>

// The window lock is FLTK's own; it is re-entrant, so a builder or updater may take it
// again in the window thread, whose callbacks already hold it.
class FlPanelLock {
 public:
  FlPanelLock() { Fl::lock(); }
  ~FlPanelLock() { Fl::unlock(); }
  FlPanelLock(const FlPanelLock&) = delete;
  FlPanelLock& operator=(const FlPanelLock&) = delete;
};

// A panel's windows are top-level: they must not become children of whatever group
// FLTK happens to be building when the builder runs. Keeps that group aside meanwhile.
class FlPanelBuild {
 public:
  FlPanelBuild() : saved(Fl_Group::current()) { Fl_Group::current(nullptr); }
  ~FlPanelBuild() { Fl_Group::current(saved); }
  FlPanelBuild(const FlPanelBuild&) = delete;
  FlPanelBuild& operator=(const FlPanelBuild&) = delete;

 private:
  Fl_Group* saved;
};

// The item just picked in the menu that called back; null for any other widget.
inline const Fl_Menu_Item* fl_panel_picked(Fl_Widget* w) {
  Fl_Menu_* m = dynamic_cast<Fl_Menu_*>(w);
  return m ? m->mvalue() : nullptr;
}

// Whether the picked item carries this label (the last component of its path).
inline bool fl_panel_is(const Fl_Menu_Item* item, const char* label) {
  return item && item->label() && std::strcmp(item->label(), label) == 0;
}

// The check state of the picked item.
inline bool fl_panel_on(const Fl_Menu_Item* item) { return item && item->value() != 0; }
