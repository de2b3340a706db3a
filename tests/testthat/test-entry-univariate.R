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
    list(change = list(x = c(-Inf, 0, NaN, 2, Inf)), msg = "not finite")
  )
  for (case in cases) {
    args <- modifyList(good, case$change)
    out <- capture.output(res <- uv_fit(args))
    expect_null(res)
    expect_length(out, 1)
    expect_match(out, "^uniVarLCCens: argument '", info = case$msg)
    expect_match(out, case$msg, fixed = TRUE, info = case$msg)
  }
  out <- capture.output(res <- .Call(tarvemix:::C_uniVarLCCens, good$left, good$right, good$x,
                                     good$b, good$w, good$knots, 1))
  expect_null(res)
  expect_match(out, "'flag' must be a logical vector", fixed = TRUE)
})
