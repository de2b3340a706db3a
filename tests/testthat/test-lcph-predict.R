# Survival probabilities and quantiles under proportional hazards, checked
# against a baseline whose survival function is known in closed form: the
# unit exponential, S0(t) = exp(-t), as a log-concave distribution with one
# segment and an exponential right tail.

unit_exponential <- new_lcdist(c(0, 1), c(0, -1), right_tail = TRUE)

test_that("survival is S0(t)^exp(lp), also far in the tail", {
  lp <- c(a = -1, b = 0, c = 2)
  times <- c(0, 0.3, 1, 5, 40)
  s <- survival_matrix(unit_exponential, lp, times)
  expect_equal(dim(s), c(3L, 5L))
  expect_equal(rownames(s), names(lp))
  expected <- exp(-outer(exp(lp), times))
  expect_equal(s, expected, tolerance = 1e-12, ignore_attr = TRUE)
  # exp(-40 * e^2) is about 1e-128: relative accuracy, not just absolute.
  expect_equal(unname(s["c", 5L] / expected[3L, 5L]), 1, tolerance = 1e-8)
})

test_that("the quantile at p solves S(t | x) = 1 - p", {
  lp <- c(-0.5, 0, 1.5)
  p <- c(0.01, 0.5, 0.9, 0.999)
  q <- quantile_matrix(unit_exponential, lp, p)
  expect_equal(q, outer(exp(-lp), -log1p(-p)), tolerance = 1e-10, ignore_attr = TRUE)
})
