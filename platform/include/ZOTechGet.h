// ZOTechGet: the reference-counted element of the table library, the common
// base of records (ZOTechAttribute) and sets (ZOTechSet).
//
// A new element holds one reference, its creator's. AddRef adds one, Release
// drops one and deletes the element at zero. Counts are not atomic: an
// element and everything that references it belong to one thread at a time.
#pragma once

class ZOTechSet;
class ZOTechAttribute;

class ZOTechGet {
 public:
  ZOTechGet(const ZOTechGet&) = delete;
  ZOTechGet& operator=(const ZOTechGet&) = delete;

  void AddRef() const { ++refs_; }
  void Release() const {
    if (--refs_ == 0) delete this;
  }
  int RefCount() const { return refs_; }

  // The element as a set or as a record, or null when it is not one.
  virtual ZOTechSet* IsASet() { return nullptr; }
  virtual ZOTechAttribute* IsAttribute() { return nullptr; }

 protected:
  ZOTechGet() = default;
  virtual ~ZOTechGet() = default;

 private:
  mutable int refs_ = 1;
};

// ZOTRef<T>: owns one reference to an element; moves, never copies silently.
template <class T>
class ZOTRef {
 public:
  ZOTRef() = default;
  // Takes over the reference that `p` already holds (for example from new).
  static ZOTRef Adopt(T* p) {
    ZOTRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ZOTRef Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  ZOTRef(ZOTRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ZOTRef& operator=(ZOTRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ZOTRef(const ZOTRef&) = delete;
  ZOTRef& operator=(const ZOTRef&) = delete;
  ~ZOTRef() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
