# The grid of the regression fit: the native code moves only the odd 0-based
# (even 1-based) positions, so every observed end must sit at an odd 1-based
# position, with a free position between every two of them.

test_that("observed ends sit at odd 1-based grid positions, midpoints between", {
  left <- c(0, 2, 2, 5, 7.5)
  right <- c(1, 2, 4, Inf, 9)
  grid <- ph_grid(left, right, resolution = 4)
  n <- length(grid)
  expect_false(is.unsorted(grid, strictly = TRUE))
  expect_identical(grid[n], Inf)
  fixed <- grid[seq(1L, n - 2L, by = 2L)]
  free <- grid[seq(2L, n - 1L, by = 2L)]
  ends <- unique(c(left, right[is.finite(right)]))
  expect_true(all(ends %in% fixed))
  expect_true(all(match(c(left, right), grid) %% 2L == 1L))
  # Range 9 at resolution 4: no two fixed points farther apart than 2.25.
  expect_lte(max(diff(fixed)), 9 / 4 + 1e-12)
  # Every free position except the one before Inf is a midpoint.
  m <- length(fixed)
  expect_equal(free[-length(free)], (fixed[-m] + fixed[-1L]) / 2)
  # The last finite position lies one step beyond the largest end.
  expect_equal(grid[n - 1L], 9 + 9 / 4)
})

test_that("without right-censoring the grid ends at the largest end", {
  grid <- ph_grid(c(1, 3, 4), c(2, 3, 6), resolution = 1)
  expect_equal(grid, c(1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6))
})

test_that("ends that cannot be told apart from their midpoint are refused", {
  a <- 1
  b <- 1 + .Machine$double.eps
  expect_error(ph_grid(c(a, a), c(b, 2), resolution = 1), "too close to be told apart")
})
