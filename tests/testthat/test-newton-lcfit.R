# lcfit() with the Newton engine: the reported log-likelihood against the
# test-side evaluator, the optimality conditions checked from outside the
# fit, agreement with logcondens, the reference engine never above it, and
# the convergence figures, warnings and trace.

# The Newton engine is the default: these tests run it through the defaults.

# One data set of each kind, as (left, right, weight) on the support given.
newton_sets <- local({
  set.seed(41)
  t <- rweibull(120, 1.6, 2)
  cens <- runif(120, 0, 4)
  visits <- function(t, step) {
    left <- floor(t / step) * step
    cbind(left, left + step)
  }
  iv <- visits(t, 0.5)
  current <- ifelse(t <= cens, 0, cens)
  list(
    exact = list(left = rnorm(80), right = NULL, support = c(-Inf, Inf)),
    right_censored = list(left = pmin(t, cens), right = ifelse(t <= cens, t, Inf),
                          support = c(0, Inf)),
    left_censored = list(left = current, right = ifelse(t <= cens, cens, Inf),
                         support = c(0, Inf)),
    interval = list(left = iv[, 1], right = iv[, 2], support = c(0, Inf)),
    mixed = list(left = c(iv[1:40, 1], t[41:80], pmin(t, cens)[81:120]),
                 right = c(iv[1:40, 2], t[41:80], ifelse(t <= cens, t, Inf)[81:120]),
                 support = c(0, Inf)),
    tied = list(left = round(t[1:60], 1), right = round(t[1:60], 1), support = c(0, Inf)),
    point_mass = list(left = t[1:40], right = t[1:40], support = c(0, Inf),
                      weights = c(30, rep(1, 39))),
    heavy_right = list(left = rexp(80, 0.3), right = Inf, support = c(0, Inf),
                       exact_share = 0.5),
    from_zero = list(left = rep(0, 60), right = sort(runif(60, 0.1, 3)),
                     support = c(0, Inf), extra = list(left = t[1:30], right = Inf))
  )
})

expand_set <- function(s) {
  left <- s$left
  right <- if (is.null(s$right)) left else rep_len(s$right, length(left))
  if (!is.null(s$exact_share)) {
    n_exact <- round(s$exact_share * length(left))
    right[seq_len(n_exact)] <- left[seq_len(n_exact)]
  }
  if (!is.null(s$extra)) {
    left <- c(left, s$extra$left)
    right <- c(right, rep_len(s$extra$right, length(s$extra$left)))
  }
  w <- if (is.null(s$weights)) rep(1, length(left)) else s$weights
  list(left = left, right = right, weights = w, support = s$support)
}

fit_set <- function(s, ...) {
  lcfit(cbind(s$left, s$right), weights = s$weights, support = s$support, ...)
}

test_that("on every kind of data the fit converges, its log-likelihood is what it reports, and nothing raises it", {
  for (name in names(newton_sets)) {
    s <- expand_set(newton_sets[[name]])
    fit <- fit_set(s)
    expect_identical(fit$engine, "newton")
    expect_true(fit$converged, info = name)
    expect_identical(fit$status, "converged", info = name)
    W <- sum(s$weights)
    expect_lte(fit$max_gain, 1e-7 * W * (1 + 1e-6))
    shape <- fit_shape(fit)
    open_left <- s$left
    open_left[open_left == -Inf] <- s$support[1]
    ll <- indep_loglik(open_left, s$right, s$weights, shape$x, shape$phi, shape$sl, shape$sr)
    expect_equal(fit$loglik, ll, tolerance = 1e-9, info = name)
    ends <- range(c(s$left, s$right)[is.finite(c(s$left, s$right))])
    # every knot, and a fine grid across the data, a little into the tails
    cand <- c(fit$knots, seq(ends[1] - 0.1, ends[2] + 0.1, length.out = 150))
    gain <- certificate_gain(open_left, s$right, s$weights, shape, cand)
    expect_lt(gain, 1e-5 * W, label = paste(name, "largest gain from outside", gain))
  }
})

test_that("exact data: the maximum of logcondens, to 1e-6 relative", {
  skip_if_not_installed("logcondens")
  for (seed in 1:3) {
    set.seed(seed)
    x <- c(rnorm(300), rgamma(200, 3))[seq_len(150 * seed)]
    fit <- lcfit(x)
    peer <- logcondens::logConDens(x, smoothed = FALSE)
    ll_peer <- indep_loglik(x, x, rep(1, length(x)), peer$x, peer$phi)
    expect_equal(fit$loglik, ll_peer, tolerance = 1e-6, info = seed)
    expect_equal(plc(unname(quantile(x, c(0.1, 0.5, 0.9))), fit),
                 c(0.1, 0.5, 0.9), tolerance = 0.05)
  }
})

test_that("the reference engine never ends above the Newton engine", {
  for (name in names(newton_sets)) {
    s <- expand_set(newton_sets[[name]])
    new <- fit_set(s)
    ref <- suppressWarnings(fit_set(s, engine = "reference"))
    expect_lte(ref$loglik, new$loglik + 1e-6, label = name)
  }
})

test_that("the support ends at an exact largest time above every censored one", {
  # The maximum puts no mass above the largest end when that end is an exact
  # event beyond every right-censored time: no right tail, the last knot there.
  set.seed(3)
  t <- rweibull(60, 2, 1)
  right <- ifelse(seq_along(t) %% 4 == 0, Inf, t)
  left <- ifelse(is.finite(right), t, t * 0.5)
  top <- which.max(t)
  right[top] <- left[top] <- t[top]
  fit <- lcfit(cbind(left, right), support = c(0, Inf))
  expect_true(fit$converged)
  expect_null(fit$tails$right)
  expect_equal(fit$knots[length(fit$knots)], t[top])
  expect_equal(plc(t[top], fit), 1)
})

test_that("weights are frequencies: a weighted fit equals the fit of the repeated rows", {
  set.seed(8)
  left <- round(rgamma(40, 2), 1)
  right <- left + ifelse(seq_along(left) %% 3 == 0, 0, 0.5)
  w <- rep(1:2, 20)
  a <- lcfit(cbind(left, right), weights = w, support = c(0, Inf))
  b <- lcfit(cbind(rep(left, w), rep(right, w)), support = c(0, Inf))
  expect_equal(a$loglik, b$loglik, tolerance = 1e-8)
  expect_equal(plc(c(0.5, 1, 3), a), plc(c(0.5, 1, 3), b), tolerance = 1e-5)
})

test_that("a fit stopped by its iteration limit says so, in the object, a warning and print", {
  s <- expand_set(newton_sets$interval)
  expect_warning(fit <- fit_set(s, control = lcfit_control(iter.max = 1)),
                 "lcfit\\(\\) did not converge: iteration limit after 1 iteration \\(")
  expect_false(fit$converged)
  expect_identical(fit$status, "iteration limit")
  expect_identical(fit$iterations, 1L)
  expect_match(capture.output(print(fit)), "^Did not converge: iteration limit", all = FALSE)
  expect_match(capture.output(print(summary(fit))), "^Did not converge", all = FALSE)
  ok <- fit_set(s)
  line <- grep("^Converged", capture.output(print(ok)), value = TRUE)
  expect_length(line, 1)
  expect_match(line, paste0("after ", ok$iterations, " iterations \\(newton engine; largest gain"))
  expect_length(grep("^Converged", capture.output(print(summary(ok)))), 1)
})

test_that("trace prints one line per outer iteration with the log-likelihood and knots", {
  s <- expand_set(newton_sets$mixed)
  out <- capture.output(fit <- fit_set(s, control = lcfit_control(trace = TRUE)))
  out <- out[nzchar(trimws(out))]
  expect_length(out, fit$iterations)
  last <- out[length(out)]
  numbers <- as.numeric(regmatches(last, gregexpr("-?[0-9.]+(e[-+]?[0-9]+)?", last))[[1]])
  expect_true(any(abs(numbers - fit$loglik) < 1e-3 * abs(fit$loglik)), info = last)
  expect_true(length(fit$knots) %in% numbers, info = last)
  expect_length(capture.output(quiet <- fit_set(s)), 0)
})

test_that("a malformed native call is an error carrying the entry's line", {
  newton_native <- tarvemix:::newton_native
  ctl <- lcfit_control()
  expect_error(newton_native(c(1, 2), c(1, 2, 3), c(1, 1), matrix(0, 2, 0), c(-Inf, Inf),
                             numeric(), ctl),
               "the Newton fit failed: lc_newton_fit: argument 'right'")
  expect_error(newton_native(c(1, 2, 3), c(1, 2, 3), c(1, 1, 1), matrix(0, 3, 0),
                             c(-Inf, Inf), c(2, 1), ctl),
               "lc_newton_fit: argument 'candidates'")
})
