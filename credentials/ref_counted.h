#pragma once
// Intrusive reference counting for the credential objects (key stores, the
// PKCS#11 object model, personal-store keys). The count starts at 1, is
// changed atomically, and the object deletes itself when it drops to 0.
// Intrusive counts let OpenSSL's ex-data slots (plain C callbacks) hold a
// counted reference as a bare pointer: the slot's free callback releases it.
//
// Objects are made only through MakeRef and held through Ref handles.

#include <atomic>
#include <cstdint>
#include <utility>

namespace veltra {

class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object when the last reference goes.
  void Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  mutable std::atomic<int32_t> count_{1};
};

// An owning handle: copying adds a reference, destruction releases one.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns.
  static Ref Adopt(T* owned) {
    Ref ref;
    ref.p_ = owned;
    return ref;
  }
  // Takes a reference of its own.
  static Ref Share(T* borrowed) {
    if (borrowed != nullptr) borrowed->AddRef();
    return Adopt(borrowed);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // A handle of a derived class converts to one of its base.
  template <typename U>
  Ref(Ref<U> other) : p_(other.release()) {}  // NOLINT(google-explicit-constructor)
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // Gives up the reference without releasing it.
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace veltra
