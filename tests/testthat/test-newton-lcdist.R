# Distributions whose exponential tails have their own slopes (as the Newton
# engine returns them), and a single knot with its tails; checked against
# numerical integration and closed forms written here.

new_lcdist <- tarvemix:::new_lcdist

free <- list(
  # right tail steeper than the last segment
  right = new_lcdist(c(0, 1, 3), c(-1, 0, -1), right_tail = TRUE, right_slope = -4),
  # left tail steeper than the first segment, right tail continuing
  left = new_lcdist(c(-1, 0, 2), c(-0.5, 0, -1), left_tail = TRUE, left_slope = 3,
                    right_tail = TRUE),
  both = new_lcdist(c(-1, 0, 0.5, 2), c(-1, 0, 0.1, -2), left_tail = TRUE,
                    right_tail = TRUE, left_slope = 2.5, right_slope = -6),
  # one knot, two tails: an asymmetric Laplace distribution
  single = new_lcdist(1, 0, left_tail = TRUE, right_tail = TRUE, left_slope = 2,
                      right_slope = -0.5),
  # one knot, one tail: an exponential distribution from 1
  exponential = new_lcdist(1, 3, right_tail = TRUE, right_slope = -2)
)

edges <- function(d) {
  k <- length(d$knots)
  c(if (d$left_tail) -Inf else d$knots[1], d$knots, if (d$right_tail) Inf else d$knots[k])
}

# Integral of f over (a, b], piece by piece between the knots.
mass_between <- function(d, a, b) {
  cuts <- sort(unique(c(a, d$knots[d$knots > a & d$knots < b], b)))
  if (length(cuts) < 2) return(0)
  sum(mapply(function(u, v) integrate(function(t) dlc(t, d), u, v, rel.tol = 1e-12)$value,
             cuts[-length(cuts)], cuts[-1]))
}

test_that("free tails: the density integrates to 1, plc is its integral, mean its first moment", {
  for (name in names(free)) {
    d <- free[[name]]
    e <- edges(d)
    lo <- e[1]
    hi <- e[length(e)]
    expect_equal(mass_between(d, lo, hi), 1, tolerance = 1e-9, info = name)
    for (q in c(d$knots[1] - 0.6, d$knots[1] + 0.2, d$knots[length(d$knots)] + 0.3)) {
      expect_equal(plc(q, d), mass_between(d, lo, max(lo, min(q, hi))), tolerance = 1e-9,
                   info = paste(name, q))
    }
    cuts <- unique(e)
    m <- sum(mapply(function(u, v) integrate(function(t) t * dlc(t, d), u, v,
                                             rel.tol = 1e-12)$value,
                    cuts[-length(cuts)], cuts[-1]))
    expect_equal(tarvemix:::lcdist_mean(d), m, tolerance = 1e-8, info = name)
  }
})

test_that("free tails: the tail has its own slope and qlc inverts plc out in both tails", {
  d <- free$both
  # Beyond the last knot, log S is exactly linear with the tail's slope.
  q <- 2 + c(0.5, 5, 50)
  ls <- plc(q, d, lower.tail = FALSE, log.p = TRUE)
  expect_equal(diff(ls) / diff(q), c(-6, -6), tolerance = 1e-10)
  q <- -1 - c(0.5, 5, 50)
  lf <- plc(q, d, log.p = TRUE)
  expect_equal(diff(lf) / diff(q), c(2.5, 2.5), tolerance = 1e-10)
  p <- c(1e-12, 1e-3, 0.3, 0.5, 0.9, 1 - 1e-9)
  for (name in names(free)) {
    dd <- free[[name]]
    expect_equal(plc(qlc(p, dd), dd), p, tolerance = 1e-9, info = name)
    expect_equal(plc(qlc(p, dd, lower.tail = FALSE), dd, lower.tail = FALSE), p,
                 tolerance = 1e-9, info = name)
  }
})

test_that("a single knot with two tails is the asymmetric Laplace distribution", {
  d <- free$single
  # f(x) = c exp(2 (x - 1)) below 1, c exp(-0.5 (x - 1)) above, c = 1 / (1/2 + 2)
  cc <- 1 / (1 / 2 + 1 / 0.5)
  x <- c(-3, 0, 1, 1.5, 8)
  expect_equal(dlc(x, d), cc * ifelse(x < 1, exp(2 * (x - 1)), exp(-0.5 * (x - 1))),
               tolerance = 1e-12)
  expect_equal(plc(1, d), cc / 2, tolerance = 1e-12)
  expect_equal(qlc(cc / 2, d), 1, tolerance = 1e-12)
  expect_equal(tarvemix:::lcdist_mean(d), 1 + cc * (-1 / 4 + 1 / 0.25), tolerance = 1e-12)
  expect_equal(qlc(c(0, 1), d), c(-Inf, Inf))
  e <- free$exponential
  expect_equal(plc(c(0.5, 1, 2), e), c(0, pexp(c(0, 1), 2)), tolerance = 1e-12)
  expect_equal(dlc(0.5, e), 0)
  set.seed(7)
  x <- rlc(3000, d)
  expect_gt(ks.test(x, function(q) plc(q, d))$p.value, 0.01)
})

test_that("tail slopes that break concavity or give infinite mass are refused", {
  cases <- list(
    list(args = list(c(0, 1), c(0, -1), right_tail = TRUE, right_slope = -0.5),
         msg = "right tail's slope -0.5 is above the last segment's -1"),
    list(args = list(c(0, 1), c(-1, 0), left_tail = TRUE, left_slope = 0.5),
         msg = "left tail's slope 0.5 is below the first segment's 1"),
    list(args = list(1, 0, right_tail = TRUE, right_slope = 0),
         msg = "right tail needs a falling log-density"),
    list(args = list(1, 0, left_tail = TRUE, left_slope = -1),
         msg = "left tail needs a rising log-density"),
    list(args = list(1, 0), msg = "single knot needs a tail"),
    list(args = list(1, 0, right_tail = TRUE), msg = "`right_slope` is needed"),
    list(args = list(c(0, 1), c(0, -1), right_tail = TRUE, right_slope = NA_real_),
         msg = "`right_slope` must be one finite number")
  )
  for (case in cases) {
    expect_error(do.call(new_lcdist, case$args), case$msg, fixed = TRUE, info = case$msg)
  }
  # A slope equal to the segment's (up to rounding) is the continuing tail.
  d <- new_lcdist(c(0, 1), c(0, -1), right_tail = TRUE, right_slope = -1 + 1e-12)
  expect_equal(d$tail_mass, new_lcdist(c(0, 1), c(0, -1), right_tail = TRUE)$tail_mass)
})

test_that("the fits report free tails by their own rate", {
  d <- free$both
  tails <- tarvemix:::lcdist_tails(d)
  expect_equal(tails$left$rate, 2.5)
  expect_equal(tails$right$rate, 6)
  expect_equal(tails$left$mass + tails$right$mass, plc(-1, d) + plc(2, d, lower.tail = FALSE),
               tolerance = 1e-12)
  expect_null(tarvemix:::lcdist_tails(free$exponential)$left)
})
