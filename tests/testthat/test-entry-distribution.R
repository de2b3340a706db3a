# The point-evaluation entries p_lc (normalised distribution function) and
# d_lc (unnormalised density), called directly through .Call.

p_lc <- function(q, x, b) .Call(tarvemix:::C_p_lc, q, x, b)
d_lc <- function(q, x, b) .Call(tarvemix:::C_d_lc, q, x, b)

# Reference mass of exp(linear) over each segment, computed independently by
# numerical integration.
ref_cdf <- function(q, x, b) {
  dens <- function(t) exp(stats::approx(x, b, xout = t)$y)
  total <- stats::integrate(dens, min(x), max(x), rel.tol = 1e-12,
                            subdivisions = 1000L)$value
  if (q <= min(x)) return(0)
  if (q >= max(x)) return(1)
  stats::integrate(dens, min(x), q, rel.tol = 1e-12, subdivisions = 1000L)$value / total
}

tent_x <- c(-1, 0, 0.5, 2, 3.5)
tent_b <- c(-2, -0.3, 0, -1, -4)

test_that("p_lc matches numerical integration of the interpolated density", {
  for (q in c(-0.99, -0.3, 0, 0.2, 0.5, 1.7, 2, 3.4)) {
    expect_equal(p_lc(q, tent_x, tent_b), ref_cdf(q, tent_x, tent_b),
                 tolerance = 1e-9, info = paste("q =", q))
  }
})

test_that("values at and beyond the grid ends and at interior grid points", {
  cases <- data.frame(
    q = c(-1, -5, 3.5, 10, 0.5),
    p = c(0, 0, 1, 1, NA),
    d = c(0, 0, 0, 0, exp(0))
  )
  for (i in seq_len(nrow(cases))) {
    if (!is.na(cases$p[i])) expect_identical(p_lc(cases$q[i], tent_x, tent_b), cases$p[i])
    expect_equal(d_lc(cases$q[i], tent_x, tent_b), cases$d[i], info = paste("q =", cases$q[i]))
  }
  # At an interior grid position the cdf is the mass of the segments below it.
  seg_mass <- diff(tent_x) / diff(tent_b) * diff(exp(tent_b))
  expect_equal(p_lc(2, tent_x, tent_b), sum(seg_mass[1:3]) / sum(seg_mass), tolerance = 1e-14)
  expect_equal(d_lc(2, tent_x, tent_b), exp(-1))
})

test_that("d_lc interpolates the log-density linearly and is not normalised", {
  expect_equal(d_lc(1.25, tent_x, tent_b), exp(-0.5))
  expect_equal(d_lc(1.25, tent_x, tent_b + 3), exp(2.5))
  expect_equal(p_lc(1.25, tent_x, tent_b + 3), p_lc(1.25, tent_x, tent_b), tolerance = 1e-14)
})

test_that("flat log-density gives the uniform distribution", {
  x <- c(2, 3, 7)
  b <- c(0.4, 0.4, 0.4)
  expect_equal(p_lc(4, x, b), (4 - 2) / (7 - 2), tolerance = 1e-14)
  expect_equal(d_lc(4, x, b), exp(0.4))
})

test_that("a minus-infinity end gives a segment of zero mass", {
  x <- c(0, 1, 2)
  expect_equal(p_lc(1.5, x, c(-Inf, 0, 0)), 0.5)
  expect_equal(p_lc(0.5, x, c(0, 0, -Inf)), 0.5)
  expect_equal(d_lc(1.5, x, c(-Inf, 0, 0)), 1)
  # Two neighbouring minus infinities make the rise undefined.
  expect_true(is.nan(p_lc(0.5, c(0, 1, 2, 3), c(-Inf, -Inf, 0, 0))))
})

test_that("a query that is not a number gives NaN (NA stays NA) from both, silently", {
  for (entry in list(p_lc, d_lc)) {
    expect_silent(res <- entry(NaN, tent_x, tent_b))
    expect_true(is.nan(res))
    expect_silent(res <- entry(NA_real_, tent_x, tent_b))
    expect_true(is.na(res) && !is.nan(res))
  }
})

# Distribution function of exp(linear) pieces in closed form through expm1,
# which stays accurate for rises of any size: the mass of a piece of width w
# and rise d above a value u is w exp(u) expm1(d) / d. Values are taken
# relative to the largest so that nothing overflows.
closed_form_cdf <- function(q, x, b) {
  b <- b - max(b)
  piece <- function(w, u, d) w * exp(u) * ifelse(d == 0, 1, expm1(d) / d)
  seg <- piece(diff(x), b[-length(b)], diff(b))
  f <- findInterval(q, x, left.open = TRUE)
  bq <- b[f] + (b[f + 1] - b[f]) * (q - x[f]) / (x[f + 1] - x[f])
  (sum(seg[seq_len(f - 1)]) + piece(q - x[f], b[f], bq - b[f])) / sum(seg)
}

test_that("p_lc keeps a relative error below 1e-12 on near-flat segments and extreme values", {
  cases <- list(
    list(x = c(0, 1), b = c(0, 1e-14), q = 0.25),
    list(x = c(0, 1), b = c(0, -3e-9), q = 0.7),
    list(x = c(0, 1), b = c(2, 2 + 4e-6), q = 0.1),
    list(x = c(0, 1), b = c(0, 0.009), q = 0.5),
    list(x = c(0, 1), b = c(0, -0.011), q = 0.5),
    list(x = c(0, 1, 2), b = c(0, 1e-10, 0), q = 1.5),
    list(x = c(-1, 0, 2, 5), b = c(-3, 5e-7, 4e-7, -2), q = 1),
    # Log-density values where exp() overflows or underflows.
    list(x = c(0, 1), b = c(710, 711), q = 0.5),
    list(x = c(0, 1), b = c(-746, -745), q = 0.5),
    list(x = c(0, 1, 3), b = c(1000, 1001, 999.5), q = 2),
    list(x = c(0, 1, 3), b = c(-2000, -1999, -2000.5), q = 0.3)
  )
  for (case in cases) {
    expect_equal(p_lc(case$q, case$x, case$b), closed_form_cdf(case$q, case$x, case$b),
                 tolerance = 1e-12, info = paste(case$b, collapse = " "))
  }
  # The value of the overflow cases: (e^0.5 - 1) / (e - 1).
  expect_equal(p_lc(0.5, c(0, 1), c(710, 711)), expm1(0.5) / expm1(1), tolerance = 1e-14)
})

test_that("malformed calls print one line and return NULL", {
  bad <- list(
    list("q integer",     1L,        tent_x,            tent_b,       "argument 'q'"),
    list("q empty",       numeric(), tent_x,            tent_b,       "argument 'q'"),
    list("x integer",     0.1,       1:5,               tent_b,       "argument 'x'"),
    list("x one point",   0.1,       1,                 1,            "argument 'x'"),
    list("b too short",   0.1,       tent_x,            tent_b[1:4],  "argument 'b'"),
    list("b logical",     0.1,       tent_x,            rep(TRUE, 5), "argument 'b'"),
    list("x a list",      0.1,       as.list(tent_x),   tent_b,       "argument 'x'")
  )
  for (case in bad) {
    for (entry in list(p_lc, d_lc)) {
      expect_output(res <- entry(case[[2]], case[[3]], case[[4]]), case[[5]], info = case[[1]])
      expect_null(res)
    }
  }
  # Positions that are not numbers leave the query in no segment: d_lc says
  # so, p_lc gives NaN.
  expect_output(res <- d_lc(0.5, c(0, NaN, NaN), c(0, 0, 0)),
                "^d_lc: invalid call: no segment of 'x' holds the query")
  expect_null(res)
  expect_true(is.nan(p_lc(0.5, c(0, NaN, NaN), c(0, 0, 0))))
})
