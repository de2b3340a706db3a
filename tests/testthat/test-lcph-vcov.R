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
    expect_equal(coefficient_covariance(hess, plain_layout(4L, top), 2L), expected,
                 tolerance = 1e-10, info = paste("fixed knot", top))
  }
})

test_that("an information that is not positive definite gives NA with a warning", {
  hess <- flat_direction_hessian(info)
  hess[1L, 1L] <- -hess[1L, 1L]
  expect_warning(v <- coefficient_covariance(hess, plain_layout(4L), 2L), "not positive definite")
  expect_true(all(is.na(v)))
  expect_identical(dim(v), c(2L, 2L))
  hess <- flat_direction_hessian(info)
  hess[3L, 4L] <- NaN
  expect_warning(v <- coefficient_covariance(hess, plain_layout(4L), 2L), "non-finite")
  expect_true(all(is.na(v)))
})

test_that("a matrix of the wrong size is refused", {
  expect_error(coefficient_covariance(diag(3), plain_layout(3L), 2L), "expected 5 x 5")
})

# A baseline direction that no observation determines: the information is
# singular there. If that direction carries nothing about the coefficients
# their covariance is still defined (profile out the determined directions);
# if it does, or the matrix is negative in it, it is not.
test_that("a flat baseline direction apart from the coefficients is profiled out", {
  # Information in (beta1, beta2, b2 - b1, b3 - b1, b4 - b1), then a fifth
  # knot value that enters only through b5 - b4 + (b4 - b1) = b5 - b1 with a
  # partner making one combination flat.
  flat_info <- function(coupled) {
    full <- matrix(0, 6L, 6L)
    full[1:5, 1:5] <- info
    v <- c(0, 0, 0, 0, 1, -1)           # b4 - b1 traded against b5 - b1
    if (coupled) v[1L] <- 0.3
    # Make v an exact null direction: project it out.
    p <- diag(6) - tcrossprod(v) / sum(v^2)
    p %*% (full + diag(c(0, 0, 0, 0, 0, 1))) %*% p
  }
  to_hessian <- function(i6) {
    t <- matrix(0, 6L, 7L)
    t[1L, 1L] <- 1
    t[2L, 2L] <- 1
    for (j in 1:4) {
      t[2L + j, 3L] <- -1
      t[2L + j, 3L + j] <- 1
    }
    -crossprod(t, i6 %*% t)
  }
  i6 <- flat_info(coupled = FALSE)
  expect_lt(min(eigen(i6, symmetric = TRUE, only.values = TRUE)$values), 1e-10)
  hess <- to_hessian(i6)
  layout <- plain_layout(5L)           # the first knot is held fixed
  expect_no_warning(v <- coefficient_covariance(hess, layout, 2L))
  # Expected: invert on the determined directions (drop the flat one).
  e <- eigen(i6, symmetric = TRUE)
  keep <- e$values > 1e-10
  pinv <- e$vectors[, keep] %*% (t(e$vectors[, keep]) / e$values[keep])
  expect_equal(v, pinv[1:2, 1:2], tolerance = 1e-8)

  hess <- to_hessian(flat_info(coupled = TRUE))
  expect_warning(v <- coefficient_covariance(hess, layout, 2L), "not positive definite")
  expect_true(all(is.na(v)))
})
