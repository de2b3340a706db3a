# A randomised check of lcfit() on small data sets of every censoring kind,
# on three scales: no error, no warning, no non-finite result, and a
# reported log-likelihood that is the log-likelihood of the returned
# estimate under an evaluation that shares no code with the fit
# (helper-lcfit-loglik.R).

# Each generator returns the response as given to lcfit() and the same
# observations as (left, right, weight) for the independent evaluation.
random_case <- function(kind, seed) {
  set.seed(seed)
  n <- sample(8:150, 1)
  scale <- c(1e-3, 1, 1e3)[1 + seed %% 5 %% 3]
  t <- switch(1 + seed %% 3, rnorm(n, 5, 2), rgamma(n, 2.5, 0.7), runif(n, 1, 9))
  if (kind %in% c("right", "left", "current_status")) t <- abs(t) + 0.01
  t <- t * scale
  visits <- function() {
    v <- t(apply(matrix(signif(runif(4 * n, min(t), max(t)), 2), n, 4), 1, sort))
    below <- rowSums(v < t)
    list(lo = ifelse(below == 0, NA, v[cbind(seq_len(n), pmax(below, 1))]),
         hi = ifelse(below == 4, NA, v[cbind(seq_len(n), pmin(below + 1, 4))]))
  }
  w <- rep(1, n)
  switch(kind,
    exact = list(y = t, left = t, right = t, w = w),
    ties = { v <- signif(t, 1); list(y = v, left = v, right = v, w = w) },
    # Near-uniform data whose fitted log-density has almost flat segments.
    # Two values, or near-uniform values on a few points: the fitted
    # log-density has almost flat segments.
    flat = {
      v <- if (seed %% 2) sample(c(0, 1), n, replace = TRUE) else round(runif(n), 1)
      v <- 2 + v * scale
      list(y = v, left = v, right = v, w = w)
    },
    weighted = {
      v <- signif(t, 2)
      w <- round(runif(n, 0, 3), 1)
      w[1] <- 1
      list(y = v, left = v, right = v, w = w)
    },
    right = {
      c <- rexp(n, 0.1 / scale)
      time <- signif(pmin(t, c), 3)
      status <- as.numeric(t <= c)
      list(y = survival::Surv(time, status), left = time,
           right = ifelse(status == 1, time, Inf), w = w)
    },
    left = {
      c <- runif(n, 0, max(t))
      time <- signif(pmax(t, c), 3)
      status <- as.numeric(t >= c)
      list(y = survival::Surv(time, status, type = "left"), left = ifelse(status == 1, time, 0),
           right = time, w = w)
    },
    current_status = {
      c <- signif(runif(n, 0, max(t)), 2) + 0.1 * scale
      lo <- ifelse(t <= c, NA, c)
      hi <- ifelse(t <= c, c, NA)
      list(y = survival::Surv(lo, hi, type = "interval2"), left = ifelse(is.na(lo), 0, lo),
           right = hi, w = w)
    },
    interval = { v <- visits(); list(y = cbind(v$lo, v$hi), left = v$lo, right = v$hi, w = w) },
    interval_weighted = {
      v <- visits()
      w <- runif(n, 0.2, 3)
      list(y = cbind(v$lo, v$hi), left = v$lo, right = v$hi, w = w)
    },
    mixed = {
      v <- visits()
      exact <- seq_len(n) %% 4 == 0
      v$lo[exact] <- v$hi[exact] <- signif(t[exact], 3)
      # Ends one rounding step away from each other count as one value.
      bumped <- which(!is.na(v$lo) & !exact)[1:2]
      v$lo[bumped] <- v$lo[bumped] * (1 + .Machine$double.eps)
      list(y = cbind(v$lo, v$hi), left = v$lo, right = v$hi, w = w)
    }
  )
}

test_that("random small data sets of every kind fit without fault", {
  kinds <- c("exact", "ties", "flat", "weighted", "right", "left", "current_status",
             "interval", "interval_weighted", "mixed")
  # Exact data fit quickly; the near-flat ones get more data sets.
  seeds <- c(flat = 20)
  for (kind in kinds) {
    for (seed in seq_len(if (kind %in% names(seeds)) seeds[[kind]] else 10)) {
      case <- random_case(kind, 100 * seed + match(kind, kinds))
      label <- paste(kind, seed)
      weights <- if (kind %in% c("weighted", "interval_weighted")) case$w
      # A fit may stop at its iteration limit where the likelihood rises
      # ever more slowly towards a boundary (a tail growing ever steeper);
      # that warning is the fit's honest report. Any other is a fault.
      warnings <- character()
      fit <- withCallingHandlers(
        tryCatch(lcfit(case$y, weights = weights), error = function(e) conditionMessage(e)),
        warning = function(w) {
          if (!grepl("stopped at its iteration limit", conditionMessage(w))) {
            warnings <<- c(warnings, conditionMessage(w))
          }
          invokeRestart("muffleWarning")
        })
      expect_s3_class(fit, "lcfit")
      expect_identical(warnings, character(), label = label)
      if (!inherits(fit, "lcfit")) next
      expect_true(is.finite(fit$loglik) && all(is.finite(fit$knots)) &&
                    all(is.finite(fit$logdens)), label = label)
      independent <- lcfit_loglik_independent(fit, case$left, case$right, case$w)
      expect_lte(abs(fit$loglik - independent), 1e-8 * abs(independent), label = label)
    }
  }
})
