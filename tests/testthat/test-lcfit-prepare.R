# Preparation of the native call: reading each form of response, mapping
# open ends onto the support, collapsing, the grid and the starting values.

ns <- asNamespace("tarvemix")

test_that("each Surv type is read as the intended (left, right) ends", {
  cases <- list(
    list(y = survival::Surv(c(2, 3), c(1, 0)),
         left = c(2, 3), right = c(2, Inf)),
    list(y = survival::Surv(c(2, 3), c(1, 0), type = "left"),
         left = c(2, -Inf), right = c(2, 3)),
    list(y = survival::Surv(c(1, NA, 4, 5), c(2, 3, NA, 5), type = "interval2"),
         left = c(1, -Inf, 4, 5), right = c(2, 3, Inf, 5)),
    list(y = survival::Surv(c(1, 3, 4, 6), c(2, 1, 1, 7), c(3, 2, 0, 1), type = "interval"),
         left = c(1, -Inf, 4, 6), right = c(2, 3, Inf, 6)),
    list(y = cbind(c(1, NA, 4), c(2, 3, NA)),
         left = c(1, -Inf, 4), right = c(2, 3, Inf)),
    list(y = data.frame(l = c(1, -Inf), r = c(Inf, 1)),
         left = c(1, -Inf), right = c(Inf, 1)),
    list(y = c(0.5, -2), left = c(0.5, -2), right = c(0.5, -2))
  )
  for (case in cases) {
    ends <- ns$response_ends(case$y)
    expect_equal(ends$left, case$left, info = deparse(case$y))
    expect_equal(ends$right, case$right, info = deparse(case$y))
    expect_equal(ends$surv, inherits(case$y, "Surv"))
  }
})

test_that("open ends go to the support bounds and identical observations collapse", {
  ends <- list(left = c(-Inf, 1, 1, 2, 1), right = c(3, 2, 2, Inf, 2))
  obs <- ns$prepare_observations(ends, c(1, 2, 0.5, 1, 0), c(0, 10))
  expect_equal(obs$left, c(0, 1, 2))
  expect_equal(obs$right, c(3, 2, 10))
  # The zero weight is dropped, the two copies of (1, 2] add up.
  expect_equal(obs$weight, c(1, 2.5, 1))
  expect_equal(obs$n, 4)
})

test_that("the grid holds every end, infinite ends last, and no gap wider than a step", {
  obs <- list(left = c(-Inf, 0.3, 1, 7), right = c(0.5, 2, Inf, 7))
  for (resolution in c(1, 7, 50)) {
    grid <- ns$build_grid(obs, c(-Inf, Inf), resolution)
    finite <- grid[is.finite(grid)]
    expect_equal(grid[1], -Inf)
    expect_equal(grid[length(grid)], Inf)
    expect_true(all(c(0.3, 0.5, 1, 2, 7) %in% grid))
    expect_true(all(diff(grid[-c(1, length(grid))]) > 0))
    expect_lte(max(diff(finite)), (7 - 0.3) / max(resolution, 2) + 1e-12)
    # Both tails need a third finite point for a rising and a falling end.
    expect_gte(length(finite), 3)
  }
  # A finer resolution keeps every point of the coarser grid.
  coarse <- ns$build_grid(obs, c(-Inf, Inf), 10)
  fine <- ns$build_grid(obs, c(-Inf, Inf), 40)
  expect_true(all(coarse %in% fine))
  # Without open observations there are no infinite ends, whatever the support.
  closed <- ns$build_grid(list(left = c(1, 2), right = c(3, 2)), c(-Inf, Inf), 4)
  expect_equal(closed, c(1, 1.5, 2, 2.5, 3))
})

test_that("the default start is concave, has proper tails and a finite likelihood", {
  obs <- list(left = c(-Inf, 0.3, 1, 7, 2), right = c(0.5, 2, Inf, 7, 2))
  grid <- ns$build_grid(obs, c(-Inf, Inf), 20)
  lind <- match(obs$left, grid)
  rind <- match(obs$right, grid)
  start <- ns$default_start(grid, lind, rind, rep(1, 5))
  n <- length(grid)
  expect_equal(start$knots[c(1, length(start$knots))], c(2L, n - 1L))
  d <- ns$new_lcdist(grid[start$knots], start$logdens, left_tail = TRUE, right_tail = TRUE)
  values <- ns$start_grid_values(grid, start$knots, start$logdens)
  expect_equal(values[c(1, n)], c(-Inf, -Inf))
  # Between the knots the values lie on the straight lines through them.
  inner <- 2:(n - 1)
  expect_equal(values[inner] - max(values[inner]),
               dlc(grid[inner], d, log = TRUE) - max(dlc(grid[inner], d, log = TRUE)))
  ll <- sum(log(plc(grid[rind[1:3]], d) - plc(grid[lind[1:3]], d))) +
    sum(dlc(c(7, 2), d, log = TRUE))
  expect_true(is.finite(ll))
})

test_that("values equal to within a relative 1e-12 are merged, anchored at the support", {
  merge <- ns$merge_close_values
  cases <- list(
    list(v = c(0.15, 0.1 + 0.05, 1), anchors = NULL, want = c(0.15, 0.15, 1)),
    list(v = c(0.1 + 0.05, 0.15), anchors = NULL, want = c(0.15, 0.15)),
    # 5e-13 relative apart: merged; 2e-12 apart: kept.
    list(v = c(1, 1 + 5e-13, 2, 2 * (1 + 2e-12)), anchors = NULL,
         want = c(1, 1, 2, 2 * (1 + 2e-12))),
    # A chain of close values does not drift: each group spans at most the
    # tolerance from its smallest member.
    list(v = 1 + (0:3) * 6e-13, anchors = NULL, want = c(1, 1, 1 + 12e-13, 1 + 12e-13)),
    # Near zero only equal values merge.
    list(v = c(0, 1e-300, 2e-300), anchors = NULL, want = c(0, 1e-300, 2e-300)),
    list(v = c(10 - 1e-14, 3, 10), anchors = c(0, 10), want = c(10, 3, 10)),
    list(v = c(-Inf, 1, 1 + 1e-15, Inf, NA), anchors = c(-Inf, Inf), want = c(-Inf, 1, 1, Inf, NA))
  )
  for (case in cases) {
    expect_identical(merge(case$v, case$anchors), case$want, info = toString(case$v))
  }
})
