# lc_newton_fit called directly: its maxima against logcondens (exact data)
# and against the reference engine (lcfit as it stands), its reported
# log-likelihood and Hessian against evaluators written here from the model's
# definition, and its answers to malformed calls.

newton_fit <- function(left, right, weights = rep(1, length(left)),
                       x = matrix(0, length(left), 0), support = c(-Inf, Inf),
                       candidates = numeric(0), control = list()) {
  .Call(tarvemix:::C_lc_newton_fit, as.double(left), as.double(right), as.double(weights),
        x, as.double(support), as.double(candidates), control)
}

# The fitted log-concave law from the returned figures alone: log-density,
# mass below and above a point (closed-form exponential integrals).
nt_law <- function(fit) {
  k <- fit$knots; v <- fit$logdens; n <- length(k)
  aL <- fit$left_slope; aR <- fit$right_slope
  seg_mass <- function(a, b, w) {  # integral of exp(linear from a to b) over width w
    d <- b - a
    ifelse(abs(d) < 1e-10, w * exp(a) * (1 + d / 2), w * (exp(b) - exp(a)) / d)
  }
  logdens <- function(t) {
    vapply(t, function(s) {
      if (s < k[1]) return(if (is.na(aL)) -Inf else v[1] + aL * (s - k[1]))
      if (s > k[n]) return(if (is.na(aR)) -Inf else v[n] + aR * (s - k[n]))
      if (n == 1) return(v[1])
      stats::approx(k, v, xout = s)$y
    }, numeric(1))
  }
  # Mass over [a, b] with a <= b (either may be infinite).
  between <- function(a, b) {
    m <- 0
    if (a < k[1] && !is.na(aL)) {
      hi <- min(b, k[1])
      m <- m + (exp(logdens(hi)) - if (a == -Inf) 0 else exp(logdens(a))) / aL
    }
    if (n > 1) for (j in seq_len(n - 1)) {
      lo <- max(a, k[j]); hi <- min(b, k[j + 1])
      if (lo < hi) m <- m + seg_mass(logdens(lo), logdens(hi), hi - lo)
    }
    if (b > k[n] && !is.na(aR)) {
      lo <- max(a, k[n])
      m <- m + (exp(logdens(lo)) - if (b == Inf) 0 else exp(logdens(b))) / (-aR)
    }
    m
  }
  list(logdens = logdens, between = between)
}

nt_loglik <- function(fit, left, right, weights = rep(1, length(left)), x = NULL) {
  law <- nt_law(fit)
  eta <- if (is.null(x) || ncol(x) == 0) rep(0, length(left)) else drop(x %*% fit$coefficients)
  ph <- !is.null(x) && ncol(x) > 0
  total <- law$between(-Inf, Inf)
  ll <- 0
  for (i in seq_along(left)) {
    l <- left[i]; r <- right[i]; nu <- exp(eta[i])
    if (l == r) {
      term <- law$logdens(l) - log(total)
      if (ph) term <- term + eta[i] + (nu - 1) * log(law$between(l, Inf) / total)
    } else if (!ph) {
      term <- log(law$between(l, r) / total)
    } else {
      sl <- law$between(l, Inf) / total; sr <- law$between(r, Inf) / total
      term <- log(sl^nu - sr^nu)
    }
    ll <- ll + weights[i] * term
  }
  ll
}

test_that("on exact data the maximum is logcondens's", {
  skip_if_not_installed("logcondens")
  set.seed(20)
  samples <- list(normal = rnorm(300), gamma = rgamma(500, 2), uniform = runif(150),
                  tied = round(rexp(400), 1))
  for (name in names(samples)) {
    y <- samples[[name]]
    fit <- newton_fit(y, y)
    expect_true(fit$converged, label = name)
    expect_identical(fit$status, "converged")
    oracle <- logcondens::logConDens(y, smoothed = FALSE)
    oracle_ll <- sum(stats::approx(oracle$x, oracle$phi, xout = y)$y)
    expect_equal(fit$loglik, oracle_ll, tolerance = 1e-6, label = name)
    expect_equal(nt_loglik(fit, y, y), fit$loglik, tolerance = 1e-9, label = name)
    # Exact data: support from the smallest to the largest value, no tails.
    expect_equal(range(fit$knots), range(y))
    expect_true(is.na(fit$left_slope) && is.na(fit$right_slope))
  }
})

test_that("the reported log-likelihood is that of the returned estimate", {
  set.seed(21)
  n <- 250
  t <- rnorm(n)
  u <- runif(n)
  left <- ifelse(u < 0.2, t, ifelse(u < 0.5, t - runif(n), ifelse(u < 0.6, -Inf, floor(t * 2) / 2)))
  right <- ifelse(u < 0.2, t, ifelse(u < 0.5, Inf, ifelse(u < 0.6, t + runif(n), floor(t * 2) / 2 + 0.5)))
  w <- sample(1:3, n, replace = TRUE)
  fit <- newton_fit(left, right, w)
  expect_true(fit$converged)
  expect_equal(nt_loglik(fit, left, right, w), fit$loglik, tolerance = 1e-9)
  expect_equal(nt_law(fit)$between(-Inf, Inf), 1, tolerance = 1e-12)
  expect_lte(fit$max_gain, 1e-7 * sum(w))
  expect_lte(fit$grad_norm, 1e-8 * sum(w))

  # Proportional hazards, interval inspections from 0, two covariates.
  x <- cbind(rnorm(n), rbinom(n, 1, 0.5))
  time <- rweibull(n, 1.5) * exp(-drop(x %*% c(0.6, -0.4)) / 1.5)
  lo <- floor(time / 0.25) * 0.25
  hi <- ifelse(runif(n) < 0.15, Inf, lo + 0.25)
  ph <- newton_fit(lo, hi, x = x, support = c(0, Inf))
  expect_true(ph$converged)
  expect_length(ph$coefficients, 2)
  expect_equal(nt_loglik(ph, lo, hi, x = x), ph$loglik, tolerance = 1e-9)
  m <- 2 + length(ph$knots) + sum(ph$tail_free)
  expect_equal(dim(ph$hessian), c(m, m))
  expect_true(isSymmetric(ph$hessian))
})

test_that("the reference engine never ends above the Newton engine", {
  set.seed(22)
  sets <- list()
  t <- rgamma(200, 3)
  sets$exact <- cbind(t, t)
  c <- rexp(200, 0.2)
  sets$right <- cbind(pmin(t, c), ifelse(t <= c, t, Inf))
  a <- floor(t * 2) / 2
  sets$interval <- cbind(a, a + 0.5)
  sets$from_zero <- cbind(ifelse(a == 0, 0, a), a + 0.5)
  e <- runif(200) < 0.2
  sets$mixed <- cbind(ifelse(e, t, a), ifelse(e, t, a + 0.5))
  for (name in names(sets)) {
    y <- sets[[name]]
    reference <- suppressWarnings(lcfit(y))
    fit <- newton_fit(y[, 1], y[, 2], support = reference$support)
    expect_true(fit$converged, label = name)
    expect_lte(reference$loglik, fit$loglik + 1e-6 * abs(fit$loglik), label = name)
    expect_equal(nt_loglik(fit, y[, 1], y[, 2]), fit$loglik, tolerance = 1e-9, label = name)
  }
})

test_that("the proportional-hazards Hessian is that of the R closed forms", {
  # Exact times: the right tail continues the last segment, as the R
  # closed forms model it, and has no coordinate of its own.
  set.seed(23)
  n <- 120
  x <- cbind(rnorm(n), runif(n))
  time <- rexp(n) * exp(-drop(x %*% c(0.5, 1)))
  fit <- newton_fit(time, time, x = x, support = c(0, Inf))
  expect_true(fit$converged)
  expect_identical(fit$tail_free, c(FALSE, FALSE))
  expect_false(is.na(fit$right_slope))
  k <- length(fit$knots)
  expect_equal(fit$right_slope, diff(fit$logdens[k - c(1, 0)]) / diff(fit$knots[k - c(1, 0)]))
  oracle <- tarvemix:::lcph_loglik_derivs(fit$knots, fit$logdens, TRUE, time, time, x,
                                          fit$coefficients)
  expect_equal(fit$loglik, oracle$loglik, tolerance = 1e-10)
  expect_equal(fit$hessian, unname(oracle$hessian), tolerance = 1e-7)
})

test_that("extra candidates never end below the fit without them", {
  set.seed(24)
  t <- rnorm(300)
  a <- floor(t * 3) / 3
  plain <- newton_fit(a, a + 1 / 3)
  finer <- newton_fit(a, a + 1 / 3, candidates = seq(-4, 4, by = 0.01))
  expect_true(finer$converged)
  expect_gte(finer$loglik, plain$loglik - 1e-9 * 300)
})

test_that("malformed calls print one line and return NULL", {
  y <- c(0.5, 1, 2, 3)
  x0 <- matrix(0, 4, 0)
  calls <- list(
    left_kind = list(as.integer(1:4), y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list()),
    right_length = list(y, y[1:3], rep(1, 4), x0, c(-Inf, Inf), numeric(0), list()),
    right_below_left = list(y, y - 1, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list()),
    left_na = list(c(NA, y[-1]), y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list()),
    weights_negative = list(y, y, c(1, -1, 1, 1), x0, c(-Inf, Inf), numeric(0), list()),
    x_not_matrix = list(y, y, rep(1, 4), numeric(0), c(-Inf, Inf), numeric(0), list()),
    x_rows = list(y, y, rep(1, 4), matrix(0, 3, 1), c(-Inf, Inf), numeric(0), list()),
    x_not_finite = list(y, y, rep(1, 4), matrix(c(1, NA, 1, 1), 4, 1), c(0, Inf), numeric(0), list()),
    support_order = list(y, y, rep(1, 4), x0, c(1, 0), numeric(0), list()),
    support_length = list(y, y, rep(1, 4), x0, 0, numeric(0), list()),
    exact_outside = list(y, y, rep(1, 4), x0, c(1, Inf), numeric(0), list()),
    candidates_order = list(y, y, rep(1, 4), x0, c(-Inf, Inf), c(2, 1), list()),
    candidates_outside = list(y, y, rep(1, 4), x0, c(0, 5), c(1, 6), list()),
    control_unnamed = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(1)),
    control_unknown = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(maxit = 3)),
    control_range = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(tol_grad = -1)),
    control_not_scalar = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(max_iter = 1:2)),
    control_fraction = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(max_iter = 2.5)),
    control_null = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(max_iter = NULL)),
    control_function = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(max_iter = sum)),
    control_environment = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0),
                               list(tol_add = globalenv())),
    control_symbol = list(y, y, rep(1, 4), x0, c(-Inf, Inf), numeric(0), list(trace = quote(a))),
    one_value = list(rep(1, 4), rep(1, 4), rep(1, 4), x0, c(-Inf, Inf), numeric(0), list())
  )
  for (name in names(calls)) {
    a <- calls[[name]]
    printed <- capture.output(res <- .Call(tarvemix:::C_lc_newton_fit, a[[1]], a[[2]], a[[3]],
                                           a[[4]], a[[5]], a[[6]], a[[7]]))
    expect_null(res, label = name)
    expect_length(printed, 1)
    expect_match(printed, "^lc_newton_fit: ", label = name)
  }
  # A good call with every control element set still fits.
  good <- newton_fit(y, y, control = list(max_iter = 50, tol_grad = 1e-9, tol_add = 1e-8,
                                          max_refine = 3, trace = 0))
  expect_true(good$converged)
  # The R constructors' largest counts are the entry's largest: the entry
  # takes them and refuses one more.
  top <- tarvemix:::native_control(lcfit_control(iter.max = 1e7, refine.max = 1000))
  expect_true(newton_fit(y, y, control = top)$converged)
  for (over in list(list(max_iter = 1e7 + 1), list(max_refine = 1001))) {
    printed <- capture.output(res <- .Call(tarvemix:::C_lc_newton_fit, y, y, rep(1, 4), x0,
                                           c(-Inf, Inf), numeric(0), over))
    expect_null(res, label = names(over))
    expect_match(printed, "is out of range", label = names(over))
  }
})

test_that("an iteration limit is reported, not passed off as convergence", {
  set.seed(25)
  t <- rnorm(200)
  fit <- newton_fit(floor(t * 4) / 4, floor(t * 4) / 4 + 0.25, control = list(max_iter = 1))
  expect_false(fit$converged)
  expect_identical(fit$status, "iteration limit")
  expect_identical(fit$iterations, 1L)
  traced <- capture.output(newton_fit(t, t, control = list(trace = 1)))
  expect_match(traced[1], "^newton +1 +loglik ")
})
