// A viewer's note change as the host takes it from "addNote", "editNote" and
// "deleteNote": the folder names the stored session it applies to, none the
// live session. Plain value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "src/base/uuid.h"
#include "src/core/link/link_records.h"

namespace corvel::capture {

struct NoteAction {
  struct Add {
    core::NoteRequest request;
    bool operator==(const Add&) const = default;
  };
  struct Edit {
    core::NoteRequest request;
    bool operator==(const Edit&) const = default;
  };
  struct Delete {
    base::Uuid id;
    std::optional<std::string> folder;
    bool operator==(const Delete&) const = default;
  };
  std::variant<Add, Edit, Delete> value;
  // The size of the frame it came in, as the viewer sent it; 0 when not known.
  std::size_t sentBytes = 0;

  bool operator==(const NoteAction&) const = default;

  static NoteAction add(core::NoteRequest r) { return {Add{std::move(r)}, 0}; }
  static NoteAction edit(core::NoteRequest r) { return {Edit{std::move(r)}, 0}; }
  static NoteAction remove(base::Uuid id, std::optional<std::string> folder) { return {Delete{id, std::move(folder)}, 0}; }

  const std::optional<std::string>& folder() const;
  const base::Uuid& noteID() const;
};

inline const std::optional<std::string>& NoteAction::folder() const {
  if (auto* a = std::get_if<Add>(&value)) return a->request.folder;
  if (auto* e = std::get_if<Edit>(&value)) return e->request.folder;
  return std::get<Delete>(value).folder;
}

inline const base::Uuid& NoteAction::noteID() const {
  if (auto* a = std::get_if<Add>(&value)) return a->request.id;
  if (auto* e = std::get_if<Edit>(&value)) return e->request.id;
  return std::get<Delete>(value).id;
}

}  // namespace corvel::capture
