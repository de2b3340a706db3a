# Covariance from the matrix of second derivatives over (coefficients, knot
# values). The likelihood depends on the knot values only through their
# differences, so the matrix is singular along "all knot values + 1".

# Hessian over (beta1, beta2, b1..b4) of a likelihood whose information in
# (beta, b2 - b1, b3 - b1, b4 - b1) is `info`.
flat_direction_hessian <- function(info) {
  k <- 2L
  t <- matrix(0, 5L, 6L)
  t[1L, 1L] <- 1
  t[2L, 2L] <- 1
  for (j in 1:3) {
    t[k + j, k + 1L] <- -1
    t[k + j, k + 1L + j] <- 1
  }
  -crossprod(t, info %*% t)
}

set.seed(3)
a <- matrix(rnorm(25), 5L, 5L)
info <- crossprod(a) + diag(5)

test_that("the coefficient block is that of the information in the differences", {
  hess <- flat_direction_hessian(info)
  expect_lt(abs(det(hess)), 1e-8 * max(abs(hess))^6)
  expected <- solve(info)[1:2, 1:2]
  # Whichever knot has the highest log-density, and so is held fixed.
  for (top in 1:4) {
    logdens <- rep(-3, 4)
    logdens[top] <- -1
    expect_equal(lcph_vcov(hess, 2L, logdens), expected, tolerance = 1e-10,
                 info = paste("fixed knot", top))
  }
})

test_that("an information that is not positive definite gives NA with a warning", {
  hess <- flat_direction_hessian(info)
  hess[1L, 1L] <- -hess[1L, 1L]
  expect_warning(v <- lcph_vcov(hess, 2L, c(-1, -2, -3, -4)), "not positive definite")
  expect_true(all(is.na(v)))
  expect_identical(dim(v), c(2L, 2L))
  hess <- flat_direction_hessian(info)
  hess[3L, 4L] <- NaN
  expect_warning(v <- lcph_vcov(hess, 2L, c(-1, -2, -3, -4)), "non-finite")
  expect_true(all(is.na(v)))
})

test_that("a matrix of the wrong size is refused", {
  expect_error(lcph_vcov(diag(3), 2L, c(-1, -2, -3)), "expected 5 x 5")
})
