# The Newton engine's fits do not depend on the time unit, and a baseline
# whose right tail carries almost all the mass far beyond the data (large
# linear predictors from covariates that are not centred) is still fitted to
# its maximum and certified there.

# lung (exact and right-censored times) and simulated interval-censored
# data, with the times (L, R) multiplied by `u`.
unit_data <- function(kind, u) {
  if (kind == "exact") {
    d <- survival::lung[, c("time", "status", "age", "sex")]
    d$L <- d$time * u
    d$R <- ifelse(d$status == 2, d$L, NA)
    return(list(data = d, rhs = "age + sex"))
  }
  set.seed(31)
  d <- sim_ph(150)
  d$L <- d$left * u
  d$R <- d$right * u
  list(data = d, rhs = "x1 + x2")
}

test_that("fits in time units from 1e-10 to 1e10 agree and converge", {
  units <- 10^c(-10, -5, 0, 3, 10)
  for (kind in c("exact", "interval")) {
    fits <- lapply(units, function(u) {
      cs <- unit_data(kind, u)
      y <- "survival::Surv(L, R, type = 'interval2')"
      list(ph = lcph(stats::as.formula(paste(y, "~", cs$rhs)), data = cs$data),
           uni = lcfit(stats::as.formula(paste(y, "~ 1")), data = cs$data))
    })
    unit <- fits[[which(units == 1)]]
    n_exact <- sum(unit$ph$y$left == unit$ph$y$right)
    if (kind == "exact") expect_equal(n_exact, 165L) else expect_equal(n_exact, 0L)
    for (i in seq_along(units)) {
      u <- units[i]
      ph <- fits[[i]]$ph
      uni <- fits[[i]]$uni
      label <- paste(kind, "unit", format(u))
      expect_true(ph$converged, label = paste(label, "lcph"))
      expect_true(uni$converged, label = paste(label, "lcfit"))
      expect_equal(ph$loglik + n_exact * log(u), unit$ph$loglik, tolerance = 1e-9,
                   label = paste(label, "lcph loglik"))
      expect_equal(uni$loglik + n_exact * log(u), unit$uni$loglik, tolerance = 1e-9,
                   label = paste(label, "lcfit loglik"))
      expect_equal(coef(ph), coef(unit$ph), tolerance = 1e-8, label = paste(label, "coef"))
      expect_equal(sqrt(diag(ph$var)), sqrt(diag(unit$ph$var)), tolerance = 1e-5,
                   label = paste(label, "standard errors"))
      # What the fit returns, in the caller's unit, reproduces its likelihood.
      expect_equal(ref_lcph_loglik(ph), ph$loglik, tolerance = 1e-9,
                   label = paste(label, "lcph evaluator"))
      expect_equal(ref_lcfit_loglik(uni), uni$loglik, tolerance = 1e-9,
                   label = paste(label, "lcfit evaluator"))
    }
  }
})

test_that("ovarian with uncentred age converges at a maximum the reference engine does not reach", {
  d <- survival::ovarian
  fit <- expect_silent(lcph(survival::Surv(futime, fustat) ~ age + rx, data = d))
  expect_true(fit$converged)
  expect_equal(ref_lcph_loglik(fit), fit$loglik, tolerance = 1e-10)
  # Almost all the baseline's mass lies in the right tail beyond the data.
  expect_gt(fit$baseline$tail$mass, 0.99)
  ref <- suppressWarnings(lcph(survival::Surv(futime, fustat) ~ age + rx, data = d,
                               engine = "reference"))
  expect_gt(fit$loglik, ref$loglik)
  # No better point nearby on the same knots: coefficients, knot values and
  # the log of the tail's rate searched by Nelder-Mead from the fit.
  x <- as.matrix(d[, c("age", "rx")])
  knots <- fit$baseline$knots
  ll <- function(par) {
    phi <- par[3:(2 + length(knots))]
    rate <- exp(par[length(par)])
    s <- diff(phi) / diff(knots)
    if (any(diff(s) > 0) || -rate > s[length(s)]) return(-Inf)
    ref_ph_loglik(knots, phi, rate, fit$y$left, fit$y$right, drop(x %*% par[1:2]))
  }
  start <- c(coef(fit), fit$baseline$logdens, log(fit$baseline$tail$rate))
  best <- stats::optim(start, function(p) -ll(p), control = list(maxit = 4000, reltol = 1e-14))
  expect_lt(-best$value - fit$loglik, 1e-7)
})
