# The distribution family dlc/plc/qlc/rlc on hand-made log-concave
# distributions with and without exponential tails; fitted distributions are
# covered in test-lcfit.R.

new_lcdist <- tarvemix:::new_lcdist

# One distribution of each tail configuration, with a near-flat segment, a
# steep one and a kink at the mode.
shapes <- list(
  none = new_lcdist(c(0, 1, 1.5, 4), c(-1, 0, 0 + 1e-9, -3)),
  left = new_lcdist(c(-2, 0, 3), c(-2, 0, -0.5), left_tail = TRUE),
  right = new_lcdist(c(0, 0.2, 2), c(1, 1.5, -4), right_tail = TRUE),
  both = new_lcdist(c(-1, 0, 0.5, 2), c(-1, 0, 0.1, -2), left_tail = TRUE, right_tail = TRUE)
)

support_of <- function(d) {
  k <- length(d$knots)
  c(if (d$left_tail) -Inf else d$knots[1], if (d$right_tail) Inf else d$knots[k])
}

test_that("the density integrates to 1 and plc is its integral, tails included", {
  for (name in names(shapes)) {
    d <- shapes[[name]]
    s <- support_of(d)
    dens <- function(t) dlc(t, d)
    # Integrate piece by piece so the kinks do not fool the quadrature.
    pieces <- c(s[1], d$knots, s[2])
    pieces <- pieces[c(TRUE, diff(pieces) > 0)]
    total <- sum(mapply(function(a, b) integrate(dens, a, b, rel.tol = 1e-11)$value,
                        pieces[-length(pieces)], pieces[-1]))
    expect_equal(total, 1, tolerance = 1e-9, info = name)
    for (q in c(d$knots[1] - 0.7, d$knots[1] + 0.3, mean(d$knots), d$knots[length(d$knots)] + 0.4)) {
      inside <- c(pieces[pieces < q], q)
      expected <- if (length(inside) < 2) 0 else
        sum(mapply(function(a, b) integrate(dens, a, b, rel.tol = 1e-11)$value,
                   inside[-length(inside)], inside[-1]))
      expect_equal(plc(q, d), expected, tolerance = 1e-9, info = paste(name, q))
      expect_equal(plc(q, d, lower.tail = FALSE), 1 - expected, tolerance = 1e-9,
                   info = paste(name, q))
    }
  }
})

test_that("qlc inverts plc over the whole range, from either tail", {
  p <- c(1e-12, 1e-4, 0.01, 0.2, 0.5, 0.8, 0.99, 1 - 1e-6)
  for (name in names(shapes)) {
    d <- shapes[[name]]
    expect_equal(plc(qlc(p, d), d), p, tolerance = 1e-10, info = name)
    expect_equal(plc(qlc(p, d, lower.tail = FALSE), d, lower.tail = FALSE), p,
                 tolerance = 1e-10, info = name)
    expect_equal(qlc(log(p), d, log.p = TRUE), qlc(p, d), tolerance = 1e-12, info = name)
    expect_equal(qlc(c(0, 1), d), support_of(d), info = name)
  }
})

test_that("rlc samples the distribution (Kolmogorov-Smirnov at a fixed seed)", {
  set.seed(20240601)
  for (name in names(shapes)) {
    d <- shapes[[name]]
    x <- rlc(4000, d)
    s <- support_of(d)
    expect_true(all(x >= s[1] & x <= s[2]), info = name)
    expect_gt(suppressWarnings(ks.test(x, function(q) plc(q, d))$p.value), 0.01)
  }
  expect_length(rlc(c(5, 6, 7), shapes$both), 3)
  expect_length(rlc(0, shapes$both), 0)
})

test_that("far tails keep relative accuracy in log scale", {
  d <- shapes$both
  k <- length(d$knots)
  # Right of the last knot the survival function is exactly exponential.
  rate <- -d$slopes[k - 1]
  mass_right <- exp(d$logdens[k]) / rate
  q <- d$knots[k] + c(1, 50, 500)
  expect_equal(plc(q, d, lower.tail = FALSE, log.p = TRUE),
               log(mass_right) - rate * (q - d$knots[k]), tolerance = 1e-12)
  expect_gt(plc(d$knots[k] + 50, d, lower.tail = FALSE), 0)
  rate_l <- d$slopes[1]
  q <- d$knots[1] - c(1, 400)
  expect_equal(plc(q, d, log.p = TRUE),
               d$logdens[1] - log(rate_l) - rate_l * (d$knots[1] - q), tolerance = 1e-12)
  # log-probabilities close to 0 come from the complement, not from log(1 - tiny).
  expect_equal(plc(d$knots[k] + 50, d, log.p = TRUE),
               -plc(d$knots[k] + 50, d, lower.tail = FALSE), tolerance = 1e-6)
  expect_lt(plc(d$knots[k] + 50, d, log.p = TRUE), 0)
})

test_that("qlc on the log scale reaches tail quantiles beyond exp()'s range", {
  # log-probabilities whose exp() underflows to 0 or rounds to 1: the
  # quantiles of an exponential tail stay finite and invert plc.
  for (name in c("left", "right", "both")) {
    d <- shapes[[name]]
    k <- length(d$knots)
    if (d$right_tail) {
      q <- d$knots[k] + c(50, 5000)
      lp <- plc(q, d, lower.tail = FALSE, log.p = TRUE)
      expect_lt(max(lp), -40)
      expect_equal(qlc(lp, d, lower.tail = FALSE, log.p = TRUE), q, tolerance = 1e-10,
                   info = name)
      expect_equal(qlc(-1e-20, d, log.p = TRUE),
                   qlc(log(1e-20), d, lower.tail = FALSE, log.p = TRUE), info = name)
    }
    if (d$left_tail) {
      q <- d$knots[1] - c(50, 5000)
      expect_equal(qlc(plc(q, d, log.p = TRUE), d, log.p = TRUE), q, tolerance = 1e-10,
                   info = name)
      expect_equal(qlc(-1e-20, d, lower.tail = FALSE, log.p = TRUE),
                   qlc(log(1e-20), d, log.p = TRUE), info = name)
    }
  }
  # Without tails the tiny probabilities sit at the ends of the support.
  d <- shapes$none
  expect_equal(qlc(c(-1000, -1e-20, -Inf, 0), d, log.p = TRUE), d$knots[c(1, 4, 1, 4)])
  expect_warning(out <- qlc(c(-1, 0.5), d, log.p = TRUE), "NaNs produced")
  expect_true(is.nan(out[2]))
})

test_that("inside the knots dlc and plc agree with the native point evaluations", {
  # No near-flat segment here: the native distribution function takes the
  # general segment formula for any non-zero rise and loses digits there.
  d <- new_lcdist(c(0, 1, 1.5, 4), c(-1, 0, -0.2, -3))
  for (q in c(0.1, 1, 1.2, 1.5, 3.9)) {
    expect_equal(dlc(q, d), .Call(tarvemix:::C_d_lc, q, d$knots, d$logdens),
                 tolerance = 1e-12, info = q)
    expect_equal(plc(q, d), .Call(tarvemix:::C_p_lc, q, d$knots, d$logdens),
                 tolerance = 1e-9, info = q)
  }
})

test_that("values outside the support, at its ends, and NA follow R's conventions", {
  d <- shapes$none
  expect_equal(dlc(c(-1, 5, -Inf, Inf), d), c(0, 0, 0, 0))
  expect_equal(dlc(c(0, 4), d, log = TRUE), d$logdens[c(1, 4)])
  expect_equal(plc(c(-Inf, -1, 0, 4, 9, Inf), d), c(0, 0, 0, 1, 1, 1))
  expect_equal(dlc(c(-Inf, Inf), shapes$both), c(0, 0))
  expect_equal(plc(c(-Inf, Inf), shapes$both), c(0, 1))
  expect_identical(dlc(c(a = NA, b = 1), d)[["a"]], NA_real_)
  expect_named(plc(c(a = 0.5, b = 1), d), c("a", "b"))
  expect_true(is.na(plc(NA_real_, d)))
  expect_true(is.nan(qlc(NaN, d)))
  expect_warning(out <- qlc(c(0.5, 1.5, -1), d), "NaNs produced")
  expect_true(all(is.nan(out[2:3])))
  expect_equal(dim(dlc(matrix(c(0.5, 1, 2, 3), 2), d)), c(2L, 2L))
})

test_that("mean and mode agree with numerical integration and the largest knot", {
  for (name in names(shapes)) {
    d <- shapes[[name]]
    s <- support_of(d)
    m <- integrate(function(t) t * dlc(t, d), s[1], s[2], rel.tol = 1e-11)$value
    expect_equal(tarvemix:::lcdist_mean(d), m, tolerance = 1e-7, info = name)
    expect_equal(tarvemix:::lcdist_mode(d), d$knots[which.max(d$logdens)], info = name)
  }
  # A uniform distribution: the near-flat series of the segment mean.
  u <- new_lcdist(c(2, 6), c(0, 0))
  expect_equal(tarvemix:::lcdist_mean(u), 4)
  expect_equal(dlc(3, u), 0.25)
})

test_that("new_lcdist normalises and rejects what is no proper log-concave density", {
  d <- new_lcdist(c(0, 1), c(5, 5))
  expect_equal(d$logdens, c(0, 0))
  cases <- list(
    list(args = list(c(0, 1, 2), c(0, -1, 0)), msg = "not concave"),
    list(args = list(c(0, 1), c(0, 1), right_tail = TRUE), msg = "falling last segment"),
    list(args = list(c(0, 1), c(0, -1), left_tail = TRUE), msg = "rising first segment"),
    list(args = list(c(0, 0, 1), c(0, 0, 0)), msg = "strictly ascending"),
    list(args = list(c(0, Inf), c(0, 0)), msg = "finite"),
    list(args = list(1, 0), msg = "at least two"),
    list(args = list(c(0, 1), c(0, NA)), msg = "finite"),
    list(args = list(c(0, 1), 0), msg = "one value per knot")
  )
  for (case in cases) {
    expect_error(do.call(new_lcdist, case$args), case$msg, info = case$msg)
  }
})

test_that("the family functions check their arguments", {
  d <- shapes$none
  cases <- list(
    list(quote(dlc("a", d)), "`x` must be numeric"),
    list(quote(plc(1, list())), "`fit` must be a fit returned by lcfit"),
    list(quote(qlc(0.5, NULL)), "`fit` must be a fit returned by lcfit"),
    list(quote(plc(1, d, lower.tail = NA)), "`lower.tail` must be TRUE or FALSE"),
    list(quote(dlc(1, d, log = "yes")), "`log` must be TRUE or FALSE"),
    list(quote(rlc(-1, d)), "`n` must be a non-negative number"),
    list(quote(rlc("3", d)), "`n` must be a number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})
