# The grid of the regression fit: the native code moves only the odd 0-based
# (even 1-based) positions, so every observed finite end must sit at an odd
# 1-based position, with a free position between every two of them.

test_that("observed ends sit at odd 1-based grid positions, midpoints between", {
  left <- c(0, 2, 2, 5, 7.5)
  right <- c(1, 2, 4, Inf, 9)
  grid <- lcph_grid(left, right, resolution = 4)
  n <- length(grid)
  expect_false(is.unsorted(grid, strictly = TRUE))
  expect_identical(grid[n], Inf)
  expect_identical(grid[n - 1L], 9)
  finite <- grid[-n]
  fixed <- finite[seq(1L, n - 1L, by = 2L)]
  free <- finite[seq(2L, n - 2L, by = 2L)]
  expect_true(all(c(left, right[is.finite(right)]) %in% fixed))
  ends <- c(left, right)
  expect_true(all(match(ends[is.finite(ends)], grid) %% 2L == 1L))
  # Range 9 at resolution 4: no two fixed points farther apart than 2.25,
  # so the gap 5 .. 7.5 holds one.
  expect_lte(max(diff(fixed)), 9 / 4 + 1e-12)
  expect_true(any(fixed > 5 & fixed < 7.5))
  m <- length(fixed)
  expect_equal(free, (fixed[-m] + fixed[-1L]) / 2)
})

test_that("the grid is open above only for right-censoring or an exact largest time", {
  # Largest end is the right end of an interval: bounded grid.
  expect_equal(lcph_grid(c(1, 3, 4), c(2, 3, 6), resolution = 1),
               c(1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6))
  # Largest end is an exact time: its survival must stay positive.
  expect_equal(lcph_grid(c(1, 3, 6), c(2, 3, 6), resolution = 1),
               c(1, 1.5, 2, 2.5, 3, 4.5, 6, Inf))
  # An exact time below the largest end does not open the grid.
  expect_identical(tail(lcph_grid(c(1, 3, 4), c(2, 3, 6), resolution = 1), 1L), 6)
})

test_that("ends that cannot be told apart from their midpoint are refused", {
  a <- 1
  b <- 1 + .Machine$double.eps
  expect_error(lcph_grid(c(a, a), c(b, 2), resolution = 1), "too close to be told apart")
})
