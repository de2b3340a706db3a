// Thin owning containers for the dense linear algebra of the QP solver and
// the regression update. They perform no bounds checks and never initialise
// new storage: every user writes each element before reading it.
#pragma once

#include <cstddef>

namespace QuadProgPP {

template <typename T>
class Vector {
 public:
  Vector() : n_(0), v_(nullptr) {}
  explicit Vector(int n) : n_(n), v_(n > 0 ? new T[n] : nullptr) {}
  Vector(const Vector& other) : n_(other.n_), v_(other.n_ > 0 ? new T[other.n_] : nullptr) {
    for (int i = 0; i < n_; ++i) v_[i] = other.v_[i];
  }
  Vector& operator=(const Vector& other) {
    if (this == &other) return *this;
    resize(other.n_);
    for (int i = 0; i < n_; ++i) v_[i] = other.v_[i];
    return *this;
  }
  ~Vector() { delete[] v_; }

  // Keeps the contents when the size is unchanged; otherwise the old storage
  // is released and new, uninitialised storage allocated.
  void resize(int n) {
    if (n == n_) return;
    T* fresh = n > 0 ? new T[n] : nullptr;
    delete[] v_;
    v_ = fresh;
    n_ = n;
  }
  int size() const { return n_; }
  T& operator[](int i) { return v_[i]; }
  const T& operator[](int i) const { return v_[i]; }

 private:
  int n_;
  T* v_;
};

// Row-major matrix: one contiguous block of rows*cols elements and a row
// table whose entry i points at the start of row i.
template <typename T>
class Matrix {
 public:
  Matrix() : n_(0), m_(0), v_(nullptr) {}
  Matrix(int rows, int cols) : n_(0), m_(0), v_(nullptr) { allocate(rows, cols); }
  Matrix(const Matrix& other) : n_(0), m_(0), v_(nullptr) {
    allocate(other.n_, other.m_);
    copyElements(other);
  }
  Matrix& operator=(const Matrix& other) {
    if (this == &other) return *this;
    resize(other.n_, other.m_);
    copyElements(other);
    return *this;
  }
  ~Matrix() { release(); }

  void resize(int rows, int cols) {
    if (rows == n_ && cols == m_) return;
    release();
    allocate(rows, cols);
  }
  int rowCount() const { return n_; }
  int colCount() const { return m_; }
  T* operator[](int i) { return v_[i]; }
  const T* operator[](int i) const { return v_[i]; }

 private:
  void allocate(int rows, int cols) {
    n_ = rows;
    m_ = cols;
    if (rows <= 0) {
      v_ = nullptr;
      return;
    }
    v_ = new T*[rows];
    try {
      // A zero-column matrix still owns an (empty) block in entry 0.
      v_[0] = new T[static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols > 0 ? cols : 0)];
    } catch (...) {
      delete[] v_;
      v_ = nullptr;
      n_ = m_ = 0;
      throw;
    }
    for (int i = 1; i < rows; ++i) v_[i] = v_[0] + static_cast<std::size_t>(i) * cols;
  }
  void release() {
    if (v_ != nullptr) {
      delete[] v_[0];
      delete[] v_;
    }
    v_ = nullptr;
    n_ = m_ = 0;
  }
  void copyElements(const Matrix& other) {
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < m_; ++j) v_[i][j] = other.v_[i][j];
  }

  int n_;
  int m_;
  T** v_;
};

}  // namespace QuadProgPP
