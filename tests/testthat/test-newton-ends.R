# The Newton engine at the support's ends: fits that must end their
# density elsewhere than their start put it (the last segment continued
# past the last knot, a tail or none, a density starting at a data end
# instead of a ramp from 0), judged by the test-side evaluator and by the
# rise of the end moves computed here, against the reference engine; the
# baseline-only fit and the fit with covariates in one family; data whose
# likelihood grows without bound refused by lcph as by lcfit.

# Inspection times: `visits` per subject, exponential gaps of mean `gap`;
# the event lies between the last visit before it and the first after.
ends_inspect <- function(t, visits = 4, gap = 1 / 3) {
  n <- length(t)
  times <- t(apply(matrix(rexp(n * visits, rate = 1 / gap), n, visits), 1, cumsum))
  before <- rowSums(times < t)
  left <- ifelse(before == 0, 0, times[cbind(seq_len(n), pmax(before, 1))])
  right <- ifelse(before == visits, Inf, times[cbind(seq_len(n), pmin(before + 1, visits))])
  cbind(left = left, right = right)
}

# Proportional hazards, Weibull baseline S0(t) = exp(-t^2), x1 normal, x2 0/1.
ends_ph_data <- function(n, seed, beta = c(0.5, -0.5)) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  t <- (-log(runif(n)) * exp(-(beta[1] * x1 + beta[2] * x2)))^(1 / 2)
  o <- ends_inspect(t)
  data.frame(left = o[, "left"], right = o[, "right"], x1 = x1, x2 = x2)
}

# Weibull(2, 1) times, a share `exact` observed exactly, the rest inspected.
ends_censored <- function(n, seed, exact) {
  set.seed(seed)
  t <- rweibull(n, shape = 2, scale = 1)
  o <- ends_inspect(t)
  is_exact <- runif(n) < exact
  o[is_exact, ] <- t[is_exact]
  o
}

interval_surv <- function(left, right) {
  survival::Surv(left, ifelse(is.infinite(right), NA, right), type = "interval2")
}

# Largest rise of the log-likelihood `ll(knots, logdens)` when an end
# without a tail is moved to finite distances (shares of the spread): the
# last segment continued beyond the last knot, the first one continued down
# to the support bound `lower`.
end_move_rise <- function(ll, knots, logdens, lower, spread, right_open = TRUE) {
  k <- length(knots)
  base <- ll(knots, logdens)
  rise <- -Inf
  steps <- spread * c(1e-4, 1e-3, 1e-2, 0.05, 0.2)
  if (right_open) {
    s <- (logdens[k] - logdens[k - 1]) / (knots[k] - knots[k - 1])
    for (h in steps) rise <- max(rise, ll(c(knots, knots[k] + h), c(logdens, logdens[k] + s * h)) - base)
  }
  s <- (logdens[2] - logdens[1]) / (knots[2] - knots[1])
  for (h in steps[knots[1] - steps >= lower]) {
    rise <- max(rise, ll(c(knots[1] - h, knots), c(logdens[1] - s * h, logdens)) - base)
  }
  rise
}

test_that("lcph: a converged fit has no end move that rises and is never below the reference", {
  # Sets where the fit used to stop with the baseline ended too early
  # (continuing the last segment gained up to 0.49) or kept a tail where
  # none is better.
  for (r in c(1, 23, 25, 37, 39)) {
    d <- ends_ph_data(300, 1000 + r)
    y <- interval_surv(d$left, d$right)
    f <- lcph(y ~ x1 + x2, data = d, engine = "newton")
    g <- suppressWarnings(lcph(y ~ x1 + x2, data = d, engine = "reference"))
    label <- paste("sim_ph_interval seed", 1000 + r)
    expect_true(f$converged, label = label)
    expect_equal(f$loglik, ref_lcph_loglik(f), tolerance = 1e-9, label = label)
    expect_gte(f$loglik, g$loglik - 1e-6, label = label)
    lp <- f$linear.predictors
    tail <- f$baseline$tail
    ll <- function(knots, logdens) {
      ref_ph_loglik(knots, logdens, if (is.null(tail)) NULL else tail$rate, d$left, d$right, lp)
    }
    ends <- c(d$left, d$right)
    spread <- diff(range(ends[is.finite(ends)]))
    rise <- end_move_rise(ll, f$baseline$knots, f$baseline$logdens, 0, spread,
                          right_open = is.null(tail))
    expect_lt(rise, 1e-6, label = paste(label, "end move rise", rise))
  }
})

test_that("lcfit: data from 0 reach the maximum that starts the density at a data end", {
  # Interval-censored data from 0 (20 % exact, and none exact) whose fit
  # used to stop at a ramp from 0, 1e-4 to 1.3e-3 below the reference.
  sets <- list(list(3, 0.2), list(14, 0.2), list(23, 0.2), list(29, 0.2), list(123, 0),
               list(124, 0))
  for (s in sets) {
    o <- ends_censored(300, s[[1]], s[[2]])
    y <- interval_surv(o[, "left"], o[, "right"])
    f <- lcfit(y, engine = "newton")
    g <- suppressWarnings(lcfit(y, engine = "reference"))
    label <- paste("sim_censored seed", s[[1]], "exact", s[[2]])
    expect_true(f$converged, label = label)
    shape <- fit_shape(f)
    ll <- function(knots, logdens) {
      indep_loglik(o[, "left"], o[, "right"], rep(1, 300), knots, logdens, shape$sl, shape$sr)
    }
    expect_equal(f$loglik, ll(shape$x, shape$phi), tolerance = 1e-9, label = label)
    expect_gte(f$loglik, g$loglik - 1e-6, label = label)
    ends <- o[is.finite(o)]
    rise <- end_move_rise(ll, shape$x, shape$phi, 0, diff(range(ends)),
                          right_open = is.na(shape$sr))
    expect_lt(rise, 1e-6, label = paste(label, "end move rise", rise))
  }
})

test_that("lcph: covariates never lower the likelihood below the baseline-only fit of their family", {
  # Exact data whose largest time T is an event. With z other than 0 at that
  # event the default fit ties the tail to the last segment, and its
  # baseline-only fit (loglik_null, the first row of anova) is tied too: it
  # may lie below lcph(y ~ 1), whose baseline may end at T as lcfit's may.
  # With top = "highest" the fit is the better of that and the baseline
  # ending at T with the coefficient held where the event's multiplier is 1
  # (z'beta = 0: beta = 0), a family that holds lcph(y ~ 1). With z = 0 at
  # T the tail is free (or absent) with any coefficient.
  set.seed(1)
  families <- character()
  highest <- lcph_control(top = "highest")
  for (i in 1:8) {
    t <- rweibull(100, 1.5)
    z <- rnorm(100)
    y <- survival::Surv(t, rep(1, 100))
    label <- paste("set", i)
    f0 <- lcph(y ~ 1, engine = "newton")
    expect_identical(f0$top_family, "free")
    expect_equal(f0$loglik, lcfit(t)$loglik, tolerance = 1e-8, label = label)
    for (zero_at_top in c(FALSE, TRUE)) {
      if (zero_at_top) z[which.max(t)] <- 0
      # Nothing outlives the largest event: the warning that the likelihood
      # has no maximum is not the point here.
      fz <- without_no_maximum_warning(lcph(y ~ z, engine = "newton"))
      fh <- without_no_maximum_warning(lcph(y ~ z, engine = "newton", control = highest))
      families <- c(families, fh$top_family)
      for (f in list(fz, fh)) {
        expect_true(f0$converged && f$converged, label = label)
        expect_gte(f$loglik, f$loglik_null - 1e-8)
        expect_equal(f$loglik, ref_lcph_loglik(f), tolerance = 1e-9)
        expect_gte(summary(f)$logtest[["test"]], 0)
        expect_equal(anova(f)$loglik[1L], f$loglik_null, tolerance = 1e-8, label = label)
      }
      expect_gte(fh$loglik, f0$loglik - 1e-8, label = label)
      expect_equal(fh$loglik_null, f0$loglik, tolerance = 1e-8, label = label)
      expect_gte(fh$loglik, fz$loglik - 1e-8, label = label)
      if (zero_at_top) {
        expect_identical(fz$top_family, "free")
        expect_identical(fh$top_family, "free")
        expect_equal(fz$loglik_null, f0$loglik, tolerance = 1e-8, label = label)
      } else {
        expect_identical(fz$top_family, "tied")
        expect_false(is.null(fz$baseline$tail))
        expect_true(sqrt(vcov(fz)) > 0.01, label = label)
        expect_lte(fz$loglik_null, f0$loglik + 1e-8, label = label)
        if (fh$top_family == "restricted") {
          expect_null(fh$baseline$tail)
          expect_identical(unname(coef(fh)), 0)
          expect_equal(unname(vcov(fh)), matrix(0, 1, 1))
        } else {
          expect_identical(fh$top_family, "tied")
          expect_equal(fh$loglik, fz$loglik, tolerance = 1e-10, label = label)
        }
      }
    }
    expect_equal(f0$loglik, ref_lcph_loglik(f0), tolerance = 1e-9)
  }
  # Both candidates win on some of these sets.
  expect_true(all(c("tied", "restricted", "free") %in% families))
})

test_that("lcph refuses data whose likelihood grows without bound, with lcfit's words", {
  y <- survival::Surv(c(1, 0.5, 0.7, 0.2), c(1, 0, 0, 0))
  expect_error(lcfit(y), "`y` has every exact observation at 1 and every interval containing it")
  for (engine in c("newton", "reference")) {
    expect_error(lcph(y ~ 1, engine = engine),
                 "`formula` has every exact observation at 1 and every interval containing it: the likelihood grows without bound")
  }
  # The entry refuses them too, with one line and NULL.
  expect_output(r <- .Call(tarvemix:::C_lc_newton_fit, c(1, 0.5, 0.7, 0.2), c(1, Inf, Inf, Inf),
                           rep(1, 4), matrix(0, 4, 0), c(0, Inf), numeric(), list()),
                "lc_newton_fit: every exact observation lies at one point")
  expect_null(r)
})
