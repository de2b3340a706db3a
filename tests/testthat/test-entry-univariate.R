# The univariate log-concave fit entry uniVarLCCens, called through .Call:
# the exact-data maximum likelihood against logcondens, optimality and
# normalisation on censored data, the iteration count, and bad calls.

test_that("on exact observations the log-likelihood is that of logcondens", {
  skip_if_not_installed("logcondens")
  set.seed(20)
  sets <- list(
    normal = list(v = rnorm(120)),
    gamma = list(v = rgamma(150, shape = 2, rate = 0.5)),
    uniform = list(v = runif(80, -1, 3)),
    ties = list(v = round(rnorm(200, 5, 2), 1)),
    weighted = list(v = rexp(60) , w = runif(60, 0.2, 3))
  )
  for (name in names(sets)) {
    v <- sets[[name]]$v
    w <- if (is.null(sets[[name]]$w)) rep(1, length(v)) else sets[[name]]$w
    fit <- uv_fit(uv_exact_args(v, w))
    # logcondens maximises sum(w_i phi(x_i)) - integral(exp(phi)) over the
    # distinct values with weights summing to 1; at its optimum the integral
    # is 1, so the log-likelihood is sum(w) * (L + 1).
    ux <- sort(unique(v))
    uw <- as.vector(tapply(w, factor(v, levels = ux), sum))
    ref <- logcondens::activeSetLogCon(ux, w = uw / sum(uw))
    expect_equal(fit[[3]], sum(uw) * (ref$L + 1), tolerance = 1e-6, info = name)
    # The returned state is that log-likelihood under the independent
    # evaluation, and its knots are grid positions in ascending order.
    args <- uv_exact_args(v, w)
    state <- uv_state(args$x, fit)
    expect_equal(uv_loglik(args, state$b), fit[[3]], tolerance = 1e-9, info = name)
    expect_false(is.unsorted(fit[[1]], strictly = TRUE), info = name)
  }
})

test_that("on censored data with infinite ends the fit is normalised and first-order optimal", {
  set.seed(3)
  make <- function(m, dist) {
    t <- dist(m)
    visits <- sort(round(runif(6, 0, quantile(t, 0.95)), 2))
    lower <- sapply(t, function(ti) { v <- visits[visits < ti]; if (length(v)) max(v) else -Inf })
    upper <- sapply(t, function(ti) { v <- visits[visits >= ti]; if (length(v)) min(v) else Inf })
    exact <- seq_len(m) %% 9 == 0
    lower[exact] <- upper[exact] <- round(t[exact], 2)
    list(lower = lower, upper = upper)
  }
  cases <- list(
    gamma = make(150, function(m) rgamma(m, 3, 1)),
    normal = make(100, function(m) rnorm(m, 10, 2)),
    weighted = c(make(80, function(m) rweibull(m, 2, 4)), list(w = runif(80, 0.5, 2)))
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    w <- if (is.null(cs$w)) rep(1, length(cs$lower)) else cs$w
    args <- uv_interval_args(cs$lower, cs$upper, w)
    fit <- uv_fit(args)
    expect_true(all(is.finite(fit[[1]])), info = name)
    expect_true(all(fit[[1]] %in% args$x), info = name)
    expect_true(fit[[4]] >= 1L && fit[[4]] < 1000L, info = name)
    state <- uv_state(args$x, fit)
    expect_equal(uv_cum_mass(args$x, state$b)[length(args$x)], 1, tolerance = 1e-10, info = name)
    expect_equal(uv_loglik(args, state$b), fit[[3]], tolerance = 1e-9, info = name)
    expect_lt(uv_best_local_gain(args, state), 1e-6, label = name)
  }
})

test_that("a problem started at its optimum takes one iteration", {
  set.seed(8)
  for (args in list(uv_exact_args(rnorm(60)),
                    uv_interval_args(c(-Inf, 0, 0, 1, 1, 2, 0.5), c(0, 1, 2, 2, Inf, Inf, 0.5)))) {
    first <- uv_fit(args)
    state <- uv_state(args$x, first)
    again <- uv_fit(modifyList(args, list(b = state$b, knots = as.integer(state$knots))))
    expect_identical(again[[4]], 1L)
    expect_equal(again[[3]], first[[3]], tolerance = 1e-8)
  }
})

test_that("the seventh argument changes nothing", {
  set.seed(4)
  args <- uv_interval_args(c(-Inf, 0, 1, 1, 2, 3), c(1, 2, 2, 3, Inf, Inf))
  reference <- uv_fit(args, TRUE)
  expect_identical(uv_fit(args, FALSE), reference)
  expect_identical(uv_fit(args, NA), reference)
  expect_identical(uv_fit(args, logical(0)), reference)
  expect_identical(uv_fit(args, c(TRUE, FALSE)), reference)
})

test_that("the result is an unnamed list of knots, values, log-likelihood and iterations", {
  fit <- uv_fit(uv_exact_args(c(1, 2, 2, 3, 5)))
  expect_type(fit, "list")
  expect_length(fit, 4)
  expect_null(names(fit))
  expect_type(fit[[1]], "double")
  expect_type(fit[[2]], "double")
  expect_length(fit[[2]], length(fit[[1]]))
  expect_length(fit[[3]], 1)
  expect_type(fit[[4]], "integer")
})

test_that("bad calls print one line and return NULL", {
  good <- list(left = c(1L, 2L, 3L), right = c(2L, 4L, 3L), x = c(-Inf, 0, 1, 2, Inf),
               b = c(-Inf, -1, 0, -1, -Inf), w = c(1, 1, 1), knots = c(2L, 3L, 4L))
  stopifnot(!is.null(uv_fit(good)))
  cases <- list(
    list(change = list(left = c(1, 2, 3)), msg = "'leftInds' must be an integer vector"),
    list(change = list(right = c(2L, 4L)), msg = "'rightInds' must have at least 3 elements"),
    list(change = list(right = as.numeric(c(2, 4, 3))), msg = "'rightInds' must be an integer"),
    list(change = list(x = 1:5), msg = "'gridX' must be a numeric"),
    list(change = list(b = c(0, 0, 0, 0)), msg = "'gridB' must have at least 5 elements"),
    list(change = list(w = c(1L, 1L, 1L)), msg = "'obsWeights' must be a numeric"),
    list(change = list(w = c(1, 1)), msg = "'obsWeights' must have at least 3 elements"),
    list(change = list(knots = c(2, 3, 4)), msg = "'actKnots' must be an integer vector"),
    list(change = list(left = c(0L, 2L, 3L)), msg = "'leftInds' holds a grid index outside 1..5"),
    list(change = list(left = c(1L, NA, 3L)), msg = "'leftInds' holds a grid index outside"),
    list(change = list(right = c(2L, 6L, 3L)), msg = "'rightInds' holds a grid index outside 1..5"),
    list(change = list(knots = 3L), msg = "'actKnots' must hold at least two knots"),
    list(change = list(knots = integer(0)), msg = "at least two knots"),
    list(change = list(knots = c(2L, 4L, 3L)), msg = "'actKnots' must be strictly ascending"),
    list(change = list(knots = c(2L, 2L, 4L)), msg = "strictly ascending"),
    list(change = list(knots = c(2L, 6L)), msg = "'actKnots' holds a grid index outside 1..5"),
    list(change = list(knots = c(1L, 3L)), msg = "'actKnots' holds a knot at a grid position that is not finite"),
    list(change = list(knots = c(3L, 5L)), msg = "not finite"),
    list(change = list(x = c(-Inf, 0, NaN, 2, Inf)), msg = "'gridX' must be strictly ascending"),
    list(change = list(x = c(-Inf, 0, 2, 1, Inf)), msg = "positions 3 and 4 are not"),
    list(change = list(x = c(-Inf, 0, 1, 1, Inf)), msg = "without repeated positions"),
    list(change = list(x = 0, b = 0, left = c(1L, 1L, 1L), right = c(1L, 1L, 1L), knots = 1:2),
         msg = "'gridX' must hold at least 2 positions"),
    list(change = list(x = c(0, Inf), left = c(1L, 1L, 1L), right = c(2L, 1L, 1L), knots = 1:2),
         msg = "'gridX' with an infinite end must hold at least 3 positions"),
    list(change = list(x = c(-Inf, 0, Inf), left = c(1L, 2L, 2L), right = c(3L, 2L, 3L), knots = 1:2),
         msg = "'gridX' with two infinite ends must hold at least 4 positions"),
    list(change = list(w = c(1, -0.5, 1)), msg = "'obsWeights' must be finite and non-negative; observation 2"),
    list(change = list(w = c(1, NaN, 1)), msg = "observation 2 is not"),
    list(change = list(w = c(1, 1, Inf)), msg = "observation 3 is not"),
    list(change = list(w = c(NA, 1, 1)), msg = "observation 1 is not"),
    list(change = list(left = c(1L, 4L, 3L), right = c(2L, 3L, 3L)),
         msg = "'leftInds' is above 'rightInds' in observation 2"),
    list(change = list(left = c(1L, 5L, 3L), right = c(2L, 5L, 3L)),
         msg = "observation 2 is exact at an infinite grid end"),
    list(change = list(left = c(1L, 2L, 3L), right = c(1L, 4L, 3L)),
         msg = "observation 1 is exact at an infinite grid end")
  )
  for (case in cases) {
    args <- modifyList(good, case$change)
    out <- capture.output(res <- uv_fit(args))
    expect_null(res)
    expect_length(out, 1)
    expect_match(out, "^uniVarLCCens: ", info = case$msg)
    expect_match(out, case$msg, fixed = TRUE, info = case$msg)
  }
  out <- capture.output(res <- .Call(tarvemix:::C_uniVarLCCens, good$left, good$right, good$x,
                                     good$b, good$w, good$knots, 1))
  expect_null(res)
  expect_match(out, "'flag' must be a logical vector", fixed = TRUE)
})

test_that("every entry refuses a long vector with one line, without touching its data", {
  # Compact sequences: R stores their first value and length only, so the
  # entries must refuse them on their length before reading any element.
  long_real <- 1:2^31
  long_int <- -2^30:2^30
  calls <- list(
    p_lc = quote(.Call(tarvemix:::C_p_lc, 0.5, long_real, long_real)),
    d_lc = quote(.Call(tarvemix:::C_d_lc, long_real, c(0, 1), c(0, 0))),
    uniVarLCCens = quote(.Call(tarvemix:::C_uniVarLCCens, long_int, long_int, c(0, 1),
                               c(0, 0), 1, 1:2, TRUE)),
    LC_CoxPH = quote(.Call(tarvemix:::C_LC_CoxPH, long_real, long_real, c(0, 1, 2),
                           c(0, 0, 0), 1:3, FALSE, 0, 0, matrix(0, 1, 1)))
  )
  for (entry in names(calls)) {
    out <- capture.output(res <- eval(calls[[entry]]))
    expect_null(res)
    expect_length(out, 1)
    expect_match(out, paste0("^", entry, ": argument '[A-Za-z]+' is a long vector"), info = entry)
  }
})

test_that("a two-point grid fits an interval between its ends", {
  # One segment: exact observations at both ends (weights w0, w1) and an
  # interval over the whole grid (probability 1). The density s e^{st} /
  # (e^s - 1) on [0, 1] is the maximum at the s that optimize() finds.
  cases <- list(c(0, 0, 1), c(1, 1, 1), c(1, 3, 2), c(2, 0.5, 0))
  for (w in cases) {
    profile <- function(s) {
      norm <- if (abs(s) < 1e-12) 1 else s / expm1(s)
      (w[1] + w[2]) * log(norm) + w[2] * s
    }
    best <- optimize(profile, c(-40, 40), maximum = TRUE, tol = 1e-12)$objective
    args <- list(left = c(1L, 2L, 1L), right = c(1L, 2L, 2L), x = c(0, 1), b = c(0, 0),
                 w = w, knots = 1:2)
    fit <- uv_fit(args)
    expect_equal(fit[[1]], c(0, 1), info = toString(w))
    expect_equal(fit[[3]], best, tolerance = 1e-8, info = toString(w))
    expect_equal(uv_loglik(args, fit[[2]]), fit[[3]], tolerance = 1e-10, info = toString(w))
  }
  # As lcfit() builds it at resolution 1.
  fit <- lcfit(cbind(c(0, 1, 0), c(0, 1, 1)), resolution = 1, engine = "reference")
  expect_equal(fit$grid_size, 2)
  # The maximum is 0 (the uniform density); rounding may leave 1e-16.
  expect_lt(fit$loglik, 1e-12)
  expect_gt(fit$loglik, -1e-8)
})

test_that("starts with a shallow tail or observations of zero probability reach a finite optimum", {
  tent_b <- c(-Inf, -1, 0, -1, -Inf)
  cases <- list(
    # A right tail of slope -0.02 next to segments of width 0.002 to 0.03:
    # the knot derivatives' probes met a tail that does not decay.
    shallow_tail = list(
      left = c(2L, 5L, 7L, 3L, 8L, 9L, 1L), right = c(4L, 6L, 7L, 12L, 11L, 10L, 12L),
      x = c(-0.004, 0, 0.004, 0.01, 0.017, 0.019, 0.021, 0.026, 0.03, 0.057, 0.059, Inf),
      b = c(-0.02 * (c(-0.004, 0, 0.004, 0.01, 0.017, 0.019, 0.021, 0.026, 0.03, 0.057, 0.059) +
                       0.004), -Inf),
      w = rep(1, 7), knots = c(1L, 11L)),
    # The start gives the exact observation at 0 and the interval [3, 4]
    # probability zero.
    zero_probability = list(left = c(1L, 2L, 3L, 4L), right = c(1L, 3L, 3L, 5L),
                            x = c(0, 1, 2, 3, 4), b = tent_b, w = c(1, 1, 2, 1),
                            knots = c(2L, 3L, 4L)),
    # The same in a tail: the start puts no mass left of 1.
    zero_tail = list(left = c(1L, 3L, 4L, 2L), right = c(2L, 3L, 6L, 4L),
                     x = c(-Inf, 0, 1, 2, 3, Inf), b = c(-Inf, -Inf, 0, -0.5, -1, -Inf),
                     w = c(1, 1, 1, 1), knots = c(3L, 5L))
  )
  for (name in names(cases)) {
    args <- cases[[name]]
    fit <- uv_fit(args)
    expect_false(is.null(fit), info = name)
    expect_true(is.finite(fit[[3]]) && all(is.finite(fit[[2]])), info = name)
    expect_lt(fit[[4]], 1000L)
    state <- uv_state(args$x, fit)
    expect_equal(uv_loglik(args, state$b), fit[[3]], tolerance = 1e-9, info = name)
    expect_lt(uv_best_local_gain(args, state), 1e-6, label = name)
  }
})

test_that("an observation of weight 0 changes nothing, also at a point of zero density", {
  base <- list(left = c(2L, 3L, 4L, 2L), right = c(2L, 3L, 4L, 4L), x = c(0, 1, 2, 3, 4),
               b = c(-Inf, -1, 0, -1, -Inf), w = c(1, 2, 1, 1), knots = c(2L, 3L, 4L))
  reference <- uv_fit(base)
  for (at in c(1L, 5L)) {
    with_zero <- modifyList(base, list(left = c(base$left, at), right = c(base$right, at),
                                       w = c(base$w, 0)))
    expect_identical(uv_fit(with_zero), reference, info = at)
  }
})

test_that("a grid on which no density reaches every observation gives one line and NULL", {
  # Both tails are needed, but one segment cannot rise into the left one
  # and fall into the right one.
  args <- list(left = c(1L, 3L, 2L), right = c(2L, 4L, 3L), x = c(-Inf, 0, 1, Inf),
               b = c(-Inf, -Inf, 0, -Inf), w = c(1, 1, 1), knots = c(2L, 3L))
  out <- capture.output(res <- uv_fit(args))
  expect_null(res)
  expect_identical(out, paste("uniVarLCCens: no start on this grid gives every observation",
                              "positive probability (a grid with two infinite ends needs",
                              "three finite positions)"))
})
