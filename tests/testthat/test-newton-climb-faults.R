# Faults of the Newton climb that real fits met: a fit below the one whose
# support ends at the data's last end (a local maximum the end search did
# not leave), and refits of bootstrap resamples that stopped
# "stalled" just short of their certificate.

interval_surv <- function(d) Surv(d$left, ifelse(is.infinite(d$right), NA, d$right), type = "interval2")

test_that("no fit ends below the fit whose support ends at the largest finite end", {
  # sim_ph_interval(300, 1000 + r) of bench/simulate.R, r = 38, 1, 2, 4, 7,
  # 12. The default fit may choose a right tail or none; a support bounded
  # at the data's last end is one of its choices, so its fit is never
  # higher. On r = 38 a fit ended with a tail 0.0125 below it (a local
  # maximum: the end search did not try the support cut there).
  sets <- readRDS(test_path("data", "ph-interval-sets.rds"))
  for (r in names(sets)) {
    d <- sets[[r]]
    d$y <- interval_surv(d)
    fit <- lcph(y ~ x1 + x2, data = d, engine = "newton")
    expect_true(fit$converged, label = paste("set", r))
    expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-9)
    top <- max(c(d$left, d$right[is.finite(d$right)]))
    bounded <- newton_native(fit$y$left, fit$y$right, rep(1, nrow(d)), cbind(d$x1, d$x2),
                             c(0, top), numeric(), lcph_control())
    expect_identical(bounded$status, "converged")
    expect_gte(fit$loglik, bounded$loglik - 1e-6, label = paste("set", r))
  }
})

test_that("cosmesis bootstrap resamples that stalled short of the certificate converge", {
  data(cosmesis, package = "tarvemix", envir = environment())
  # Resamples whose fits ended "stalled" on the engine without these two
  # mends: 486, 673 and 972 just short of the gradient target (a last Newton
  # step whose gain rounding hides, refused under damping left over from
  # earlier steps), 371 at an end knot whose free tail continues its segment
  # (a zero tail margin).
  for (seed in c(371L, 486L, 673L, 972L)) {
    set.seed(seed)
    d <- cosmesis[sample(nrow(cosmesis), replace = TRUE), ]
    fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = d)
    expect_true(fit$converged, label = paste("resample", seed))
    expect_lte(fit$grad_norm, 1e-8 * nrow(d))
    expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-9)
    # At a maximum in the coefficient: neither side of it is higher.
    b <- fit$baseline
    for (h in c(-1e-3, 1e-3)) {
      lp <- fit$linear.predictors + h * (d$treatment == "RCT")
      expect_lte(ref_ph_loglik(b$knots, b$logdens, b$tail$rate, fit$y$left, fit$y$right, lp),
                 fit$loglik + 1e-9)
    }
  }
})
