// A shared handle to one market object with a run-time reader/writer check: copies of the
// handle reach the same object, any number of readers or one writer at a time.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "utils/errors.hpp"

namespace kestrix::core {

// Single-threaded by design: the check guards against re-entrant misuse on one thread, and a
// conflicting access is an internal error (thrown, reported to Python as "unexpected").
template <class T>
class SharedHandle {
  struct Cell {
    std::unique_ptr<T> object;
    long borrows = 0;  // readers while positive, a writer at -1
  };

 public:
  // Read access for the guard's lifetime.
  class Read {
   public:
    explicit Read(Cell* cell) : cell_(cell) {}
    Read(Read&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    Read& operator=(Read&&) = delete;
    ~Read() {
      if (cell_ != nullptr) --cell_->borrows;
    }
    [[nodiscard]] const T& operator*() const { return *cell_->object; }
    [[nodiscard]] const T* operator->() const { return cell_->object.get(); }

   private:
    Cell* cell_;
  };

  // Write access for the guard's lifetime.
  class Write {
   public:
    explicit Write(Cell* cell) : cell_(cell) {}
    Write(Write&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    Write& operator=(Write&&) = delete;
    ~Write() {
      if (cell_ != nullptr) cell_->borrows = 0;
    }
    [[nodiscard]] T& operator*() const { return *cell_->object; }
    [[nodiscard]] T* operator->() const { return cell_->object.get(); }

   private:
    Cell* cell_;
  };

  explicit SharedHandle(std::unique_ptr<T> object) : cell_(std::make_shared<Cell>()) {
    if (object == nullptr) utils::fatal("a shared handle needs an object");
    cell_->object = std::move(object);
  }

  [[nodiscard]] Read read() const {
    if (cell_->borrows < 0) utils::fatal("object already borrowed for writing");
    ++cell_->borrows;
    return Read(cell_.get());
  }
  [[nodiscard]] Write write() const {
    if (cell_->borrows < 0) utils::fatal("object already borrowed for writing");
    if (cell_->borrows > 0) utils::fatal("object already borrowed for reading");
    cell_->borrows = -1;
    return Write(cell_.get());
  }

  // Number of handles sharing the object.
  [[nodiscard]] long use_count() const noexcept { return cell_.use_count(); }
  [[nodiscard]] bool shares_with(const SharedHandle& other) const noexcept {
    return cell_ == other.cell_;
  }

 private:
  std::shared_ptr<Cell> cell_;
};

}  // namespace kestrix::core
