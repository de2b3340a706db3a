# A knot the Newton fit leaves with a (numerically) zero kink lies on the
# boundary of the concavity constraints; the covariance is that of the face
# the fit lies on, not "not positive definite".
test_that("a knot without a kink does not take the standard errors", {
  d <- methods_data(50, seed = 11)
  d$x1[4] <- NA
  f <- Surv(left, right, type = "interval2") ~ x1 + g + x1:x2
  fit <- expect_silent(lcph(f, data = d, engine = "newton"))
  slopes <- diff(fit$baseline$logdens) / diff(fit$baseline$knots)
  # The fixture's point: one interior knot with a kink below 1e-8.
  expect_lt(min(abs(diff(slopes))), 1e-8)
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(is.finite(se)))
  ref <- lcph(f, data = d, engine = "reference")
  expect_gte(fit$loglik, ref$loglik)
  expect_equal(se, sqrt(diag(vcov(ref))), tolerance = 0.01)
})

test_that("the face keeps every kinked knot and maps a flat one to its neighbours", {
  knots <- c(0, 1, 2, 4, 5)
  logdens <- c(0, -1, -2, -4, -6)   # no kink at 1 and 2, a kink at 4
  k <- 1L
  m <- k + length(knots) + 1L       # a coefficient, five knots, a tail slope
  set.seed(3)
  a <- matrix(rnorm(m * m), m)
  h <- -crossprod(a)
  face <- restrict_to_kinked_knots(h, k, knots, logdens)
  expect_identical(face$logdens, logdens[c(1, 4, 5)])
  # The face's parameters (beta, b0, b4, b5, tail) span the knot values
  # b1 = b0 + (b4 - b0) / 4 and b2 = b0 + (b4 - b0) / 2.
  J <- matrix(0, m, 5)
  J[1, 1] <- 1; J[2, 2] <- 1; J[5, 3] <- 1; J[6, 4] <- 1; J[7, 5] <- 1
  J[3, 2:3] <- c(3, 1) / 4
  J[4, 2:3] <- c(1, 1) / 2
  expect_equal(face$hessian, t(J) %*% h %*% J)
  # Nothing flat: nothing changes.
  bent <- c(0, -1, -2.5, -6, -9)
  expect_identical(restrict_to_kinked_knots(h, k, knots, bent)$hessian, h)
})
