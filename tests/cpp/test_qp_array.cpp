// Layout and copy semantics of the dense containers.
#include <gtest/gtest.h>

#include "qp/Array.h"
#include "qpTestUtil.h"

using QuadProgPP::Matrix;
using QuadProgPP::Vector;
using qptest::mat;
using qptest::vec;

namespace {

TEST(Containers, VectorResizeCopyAndAssign) {
  Vector<double> empty;
  EXPECT_EQ(empty.size(), 0);

  Vector<double> v = vec({1, 2, 3});
  v.resize(3);  // same size: contents kept
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
  // Only the new length is checked after a real size change; whether the old elements survive is
  // left open.
  v.resize(5);
  EXPECT_EQ(v.size(), 5);

  Vector<double> a = vec({4, 5});
  Vector<double> copy(a);
  copy[0] = -1;
  EXPECT_EQ(a[0], 4);  // deep copy

  // The target starts longer than the source, so assignment has to take over the length 2 as well
  // as the values.
  Vector<double> target = vec({9, 9, 9, 9});
  target = a;
  ASSERT_EQ(target.size(), 2);
  EXPECT_EQ(target[1], 5);
  // Going through a reference makes this a self-assignment; an operator that released its storage
  // before copying would lose the 4.
  Vector<double>& self = target;
  target = self;
  EXPECT_EQ(target[0], 4);

  Vector<int> ints(2);
  ints[0] = -7;
  ints[1] = 3;
  Vector<int> intsCopy = ints;
  EXPECT_EQ(intsCopy[0], -7);
}

TEST(Containers, MatrixLayoutIsOneRowMajorBlock) {
  Matrix<double> M(3, 4);
  EXPECT_EQ(M.rowCount(), 3);
  EXPECT_EQ(M.colCount(), 4);
  // Comparing addresses pins the stride to the column count: M[2][1] must sit 2 * 4 + 1 = 9
  // elements after M[0][0].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(&M[i][j], &M[0][0] + i * 4 + j);

  Matrix<double> noCols(6, 0);  // how "no equality constraints" is passed
  EXPECT_EQ(noCols.rowCount(), 6);
  EXPECT_EQ(noCols.colCount(), 0);
  Matrix<double> copyNoCols = noCols;
  EXPECT_EQ(copyNoCols.rowCount(), 6);

  Matrix<double> noRows(0, 3);
  EXPECT_EQ(noRows.rowCount(), 0);
  Matrix<double> def;
  EXPECT_EQ(def.rowCount(), 0);
  EXPECT_EQ(def.colCount(), 0);
}

TEST(Containers, MatrixResizeCopyAndAssign) {
  Matrix<double> M = mat(2, 3, {1, 2, 3, 4, 5, 6});
  M.resize(2, 3);  // same counts: contents kept
  EXPECT_EQ(M[1][2], 6);

  Matrix<double> copy(M);
  copy[0][0] = -1;
  EXPECT_EQ(M[0][0], 1);  // deep copy
  EXPECT_EQ(copy[1][1], 5);

  Matrix<double>& self = M;
  M = self;
  EXPECT_EQ(M[0][1], 2);
  EXPECT_EQ(M[1][0], 4);

  // A 1x1 target forces assignment to change both counts before copying the six values.
  Matrix<double> target = mat(1, 1, {0});
  target = M;
  ASSERT_EQ(target.rowCount(), 2);
  ASSERT_EQ(target.colCount(), 3);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(target[i][j], M[i][j]);

  // Going from 2x3 to 4x1 must also renew the row stride: row 3 starts at offset 3 * 1 = 3, where
  // a stale stride of 3 would give 9.
  M.resize(4, 1);
  EXPECT_EQ(M.rowCount(), 4);
  EXPECT_EQ(M.colCount(), 1);
  EXPECT_EQ(&M[3][0], &M[0][0] + 3);
}

}  // namespace
